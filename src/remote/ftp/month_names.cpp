/*
 * Maps a month name from a listing date to its number through one hash table. The table is built
 * from kMonths on the first lookup and holds each name both as written there and without accents.
 * monthFromName trims the word, puts it in lower case with lowered and looks it up once, so
 * accents are handled when the table is built and not per lookup. A new name needs only an entry
 * in kMonths, in lower case, plus any new accented letter in withoutAccents.
 */
#include "remote/ftp/month_names.hpp"

#include <string>
#include <unordered_map>

namespace vt::ftp {
namespace {

// Lower-case forms, with their accents; the forms without accents are added
// from these. A name that two languages share means the same month in both.
constexpr struct {
    unsigned month;
    std::string_view names;  // blank separated
} kMonths[] = {
    {1,
     "jan january januar jänner jän januari janv janvier ene enero gen gennaio "
     "janeiro tammi tammikuu sty styczeń stycznia led leden ledna ian ianuarie "
     "gener"},
    {2,
     "feb february februar februari févr fév février febrero febbraio fev "
     "fevereiro helmi helmikuu lut luty lutego úno únor února febr februarie "
     "febrer"},
    {3,
     "mar march mär märz mrz maart mrt mars marzo março marts maalis maaliskuu "
     "marzec marca bře březen března márc martie març"},
    {4,
     "apr april avr avril abr abril aprile huhti huhtikuu kwi kwiecień kwietnia dub "
     "duben dubna ápr aprilie abril"},
    {5,
     "may mai mei mayo mag maggio maio maj touko toukokuu maja kvě květen května "
     "máj mai maig"},
    {6,
     "jun june juni juin junio giu giugno junho kesä kesäkuu cze czerwiec czerwca "
     "čvn červen června jún iun iunie juny"},
    {7,
     "jul july juli juil juillet julio lug luglio julho heinä heinäkuu lip lipiec "
     "lipca čvc červenec července júl iul iulie jul juliol"},
    {8,
     "aug august augustus augusti août ago agosto elo elokuu sie sierpień sierpnia "
     "srp srpen srpna aug august agost"},
    {9,
     "sep sept september septembre septiembre set setiembre settembre setembro syys "
     "syyskuu wrz wrzesień września zář září szept septembrie setembre"},
    {10,
     "oct october okt oktober octobre octubre ott ottobre out outubro loka lokakuu "
     "paź październik października říj říjen října okt octombrie octubre"},
    {11,
     "nov november novembre noviembre novembro marras marraskuu lis listopad "
     "listopada noi noiembrie novembre"},
    {12,
     "dec december dez dezember déc décembre dic diciembre dicembre dezembro des "
     "desember joulu joulukuu gru grudzień grudnia pro prosinec prosince decembrie "
     "des desembre"},
};

// Accented Latin letters without their accents: enough for the names above.
std::string withoutAccents(std::string_view s) {
    // Each key is two bytes long in UTF-8, which the lookup below relies on; a letter of three
    // bytes would never match.
    static const std::unordered_map<std::string_view, char> plain = {
        {"ä", 'a'}, {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"å", 'a'}, {"é", 'e'}, {"è", 'e'},
        {"ê", 'e'}, {"ë", 'e'}, {"ě", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"ö", 'o'}, {"ú", 'u'},
        {"ů", 'u'}, {"û", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"č", 'c'}, {"ř", 'r'}, {"ź", 'z'}, {"ż", 'z'},
        {"ń", 'n'}, {"ś", 's'}, {"ł", 'l'}, {"ę", 'e'}, {"ą", 'a'}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // Only a byte from 0x80 up can start an accented letter, so plain ASCII skips the lookup.
        // A pair that is not in the map is copied unchanged, byte by byte.
        if (static_cast<unsigned char>(s[i]) >= 0x80 && i + 1 < s.size()) {
            if (auto it = plain.find(s.substr(i, 2)); it != plain.end()) {
                out.push_back(it->second);
                i += 2;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

const std::unordered_map<std::string, unsigned>& table() {
    // Built once, under the lock C++ puts around a static's initialization, and never freed, so
    // lookups stay valid even while other statics are destroyed at exit.
    static const auto* const names = [] {
        auto* t = new std::unordered_map<std::string, unsigned>;
        for (const auto& m : kMonths) {
            std::string_view rest = m.names;
            while (!rest.empty()) {
                const auto blank = rest.find(' ');
                const std::string_view name = rest.substr(0, blank);
                // emplace leaves an existing entry alone, so repeats such as "abril" or a name
                // without accents do no harm. If a name were listed under two months, the earlier
                // month would win.
                t->emplace(std::string(name), m.month);
                t->emplace(withoutAccents(name), m.month);
                rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
            }
        }
        return t;
    }();
    return *names;
}

// ASCII letters and the Latin-1 capitals (UTF-8 C3 80 to C3 9E) in lower case.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            auto next = static_cast<unsigned char>(out[i + 1]);
            // Adds 32 to the second byte only: "Ä" is C3 84 and becomes C3 A4, "ä". 0x97 is the
            // multiplication sign, which has no lower case. Capitals outside Latin-1, such as "Č"
            // (C4 8C), stay as they are and so match no name.
            if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 32);
            // Steps over the second byte, which belongs to the letter just handled.
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<unsigned> monthFromName(std::string_view word) {
    if (!word.empty() && word.back() == '.') word.remove_suffix(1);
    // Counted in bytes after the dot is gone: "déc." has 5 and leaves 4. The shortest names in the
    // table have 3, and words over 24 are turned away before lowered copies them.
    if (word.size() < 3 || word.size() > 24) return std::nullopt;
    const auto& t = table();
    if (auto it = t.find(lowered(word)); it != t.end()) return it->second;
    return std::nullopt;
}

}  // namespace vt::ftp
