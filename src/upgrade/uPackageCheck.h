// Whether a package may be installed on this machine: it holds no program for another system
// or processor, and replaces no installed program by a file this machine cannot run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "upgrade/uPackageList.h"

// Why the package entry Name, which begins with Head, may not be on this machine at all:
// a program for another system; empty when it may.
std::string ForeignProgram(const std::string& Name, std::string_view Head);
// Why the moves of an unpacked package may not be made in Dir: one would put a file this
// machine cannot run in the place of an installed program; empty when they may.
std::string UnrunnableMove(const std::vector<TMove>& Moves, const std::string& Dir);
