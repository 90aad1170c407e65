#pragma once

namespace tarvex::cli {

int BookmarksMain(int argc, char** argv, int first); // bookmarks FILE [--json]
int FindFrontMain(int argc, char** argv, int first); // find-front FILE --channel C --edge E [--level V] ...

} // namespace tarvex::cli
