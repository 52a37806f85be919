#pragma once
// Each subsystem registers its own commands with the dispatcher.
namespace vt {
class Dispatcher;
void registerLocalCommands(Dispatcher& d);     // host/local
void registerSessionCommands(Dispatcher& d);   // host/sessions
void registerTransferCommands(Dispatcher& d);  // transfer
void registerSiteCommands(Dispatcher& d);      // sites
}  // namespace vt
