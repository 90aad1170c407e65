// Arbitrary bytes as a language file: parsing, the writer's round trip, and
// the translated texts used as printf formats the way the program uses them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Language.h"
#include "platform/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto pack = std::make_shared<tarvex::LanguagePack>();
    std::string error;
    if (!tarvex::ParseLanguageFile(text, *pack, &error)) {
        if (error.empty() || !pack->strings.empty() || !pack->menus.empty() || !pack->dialogs.empty())
            __builtin_trap();
        return 0;
    }

    // What the writer makes of a pack parses back into the same pack.
    tarvex::LanguagePack again;
    if (!tarvex::ParseLanguageFile(tarvex::FormatLanguageFile(*pack), again, &error)) __builtin_trap();
    if (again.strings != pack->strings || again.menus != pack->menus || again.dialogs != pack->dialogs ||
        again.displayName != pack->displayName || again.languageId != pack->languageId)
        __builtin_trap();

    // Translated formats receive the built-in texts' arguments.
    tarvex::SetActiveLanguage(pack);
    char buf[512];
    std::snprintf(buf, sizeof buf, tarvex::LoadText(tarvex::IDS_SYSTEM_REPORT).c_str(), "cpu", 1, 2, 3.0, 4.0);
    std::snprintf(buf, sizeof buf, tarvex::LoadText(tarvex::IDS_PRINT_CHANNEL).c_str(), 1, "name", "1 V", '+');
    std::snprintf(buf, sizeof buf, tarvex::LoadText(tarvex::IDS_PRINT_PAGE_TIME).c_str(), 1, 2, 3, 4.5, "x");
    std::snprintf(buf, sizeof buf, tarvex::DialogText(152, 0, "Adjusting of analog input:%d").c_str(), 3);
    std::snprintf(buf, sizeof buf, tarvex::MenuText("menu171.popup.0", "%s").c_str(), "x");
    (void)tarvex::InterfaceLanguageId();
    tarvex::SetActiveLanguage(nullptr);
    return 0;
}
