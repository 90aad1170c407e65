#pragma once
// Where the program keeps things. Paths returned end with a '/'.
//   program folder   read-only assets (presets shipped, plug-ins, languages):
//                    the folder of the executable (its parent when that
//                    folder is called "bin"); no variable of the environment
//                    moves it (test programs set a lookup of their own)
//   private folder   record and scratch files: $XDG_CACHE_HOME/Tarvex/ or
//                    ~/.cache/Tarvex/, created with mode 0700
//   user data folder user presets, value types: $XDG_DATA_HOME/Tarvex/ or
//                    ~/.local/share/Tarvex/
//   config folder    the profile: $XDG_CONFIG_HOME/Tarvex/ or ~/.config/Tarvex/
#include <string>

namespace tarvex {

std::string ProgramFolder();
// Test programs only: a function that names the program folder instead of
// the executable's ("" for the executable's). Programs never set one.
void SetProgramFolderLookup(std::string (*lookup)());
std::string PrivateFolder();
std::string UserDataFolder();
std::string ConfigFolder();

// Creates the folder and its parents (mode 0700 for the ones it creates);
// true when it exists afterwards.
bool EnsureFolder(const std::string& path);

} // namespace tarvex
