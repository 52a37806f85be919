#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"
#include "service/sessions/registry.hpp"

namespace vt {

void registerSessionCommands(Dispatcher& d) { sessions::registerCommands(d, openSession); }

}  // namespace vt
