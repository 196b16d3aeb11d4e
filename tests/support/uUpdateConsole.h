// What the updater writes to its console, as its tests expect it.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// The lines of an update that closes Clients running instances of "zentrik" (each waited
// for) and then replaces Entries files, each after a backup of the old one.
inline std::vector<std::string> UpdateConsole(int Clients, int Entries) {
  std::vector<std::string> lines{"Zavíraní aplikace Zentrik"};
  for (int i = 0; i < Clients; ++i) {
    lines.push_back("Ukončení \"zentrik\"");
    lines.push_back("Ukončení \"zentrik\", čekání: 19 sekund.");
  }
  for (int i = 0; i < Entries; ++i) {
    lines.push_back("Vytváří se záloha starého souboru");
    lines.push_back("Hotovo.");
    lines.push_back("Přesunutí stáhnutého souboru do požadovaného adresáře");
  }
  lines.push_back("Hotovo");
  return lines;
}

}  // namespace TestSupport
