#pragma once
// The words of a PDF file's pages as `pdftotext -bbox` (poppler-utils) finds
// them: each word's text, page and box in points, y downward from the top.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarvex::test {

struct PdfWord {
    std::string text;
    int page = 0; // from 0
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PdfText {
    double pageWidth = 0, pageHeight = 0; // of the first page
    int pages = 0;
    std::vector<PdfWord> words;
};

// False when pdftotext cannot be run or fails on the file.
inline bool ReadPdfWords(const std::string& pdf, PdfText& out) {
    const std::string html = pdf + ".bbox.html";
    const std::string command = "pdftotext -bbox '" + pdf + "' '" + html + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(html);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        double w = 0, h = 0;
        if (std::sscanf(line.c_str(), " <page width=\"%lf\" height=\"%lf\"", &w, &h) == 2) {
            if (out.pages++ == 0) out.pageWidth = w, out.pageHeight = h;
            continue;
        }
        PdfWord word;
        int end = 0;
        if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%n", &word.x0,
                        &word.y0, &word.x1, &word.y1, &end) == 4 &&
            end > 0) {
            word.text = line.substr(size_t(end), line.find("</word>") - size_t(end));
            word.page = out.pages - 1;
            out.words.push_back(word);
        }
    }
    return true;
}

} // namespace tarvex::test
