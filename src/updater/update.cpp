// update: replaces the client's files after a self-upgrade. Started by the client with the
// move list and the client's folder as one ";"-separated argument.
#include <string>
#include <vector>

#include "updater/uUpdater.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = UpdaterOs::Arguments(argc, argv);
  UpdaterOs::UnblockSignals();
  UpdaterOs::IgnoreBrokenOutput();
  TUpdaterSystem system;
  TUpdater updater(system);
  return updater.Run(args);
}
