#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"

namespace vt {

void registerAllCommands(Dispatcher& d) {
    registerLocalCommands(d);
    registerSessionCommands(d);
    registerTransferCommands(d);
    registerSiteCommands(d);
}

}  // namespace vt
