#pragma once
// The locales users run the program in, made for the test process with
// localedef into a folder of its own that LOCPATH names: no root and no
// system locale is needed. A missing localedef fails the test that asks.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestHome.h"

namespace tarvex::test {

// Decimal commas both; Czech groups thousands with a space.
inline const std::vector<std::string> kUserLocales = {"de_DE.UTF-8", "cs_CZ.UTF-8"};

// The LOCPATH folder holding kUserLocales ("" after a failure, which is
// reported). Made once per process; LOCPATH is set for this process and the
// programs it starts.
inline std::string UserLocalePath() {
    static const std::string path = [] {
        std::string templ = TempTemplate("tarvex-locales");
        if (!mkdtemp(templ.data())) return std::string();
        for (const std::string& name : kUserLocales) {
            const std::string language = name.substr(0, name.find('.'));
            const std::string cmd = "localedef -i " + language + " -f UTF-8 '" + templ + "/" + name + "' 2>&1";
            if (std::system(cmd.c_str()) != 0) return std::string();
        }
        setenv("LOCPATH", templ.c_str(), 1);
        return templ;
    }();
    if (path.empty()) ADD_FAILURE() << "localedef could not make " << kUserLocales[0] << " and " << kUserLocales[1]
                                    << " (the locales package provides it and its data)";
    return path;
}

} // namespace tarvex::test
