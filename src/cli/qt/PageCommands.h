#pragma once
// tarvex-cli commands on the page model: picture series and PDF print.
// Both need a QGuiApplication (fonts); main() makes one for them only.

namespace tarvex::cli {

int PicturesMain(int argc, char** argv, int first); // pictures FILE PREFIX
int PrintMain(int argc, char** argv, int first);    // print FILE OUT.pdf

} // namespace tarvex::cli
