// Formulas on the JScript engine: what the rewriting makes of them, what
// they return, that nothing but the language is reachable, that an endless
// formula is stopped, and that numbers do not follow the locale.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cmath>

#include "valuetypes/calc/JsFormula.h"

using namespace tarvex;
using Kind = FormulaResult::Kind;

TEST(JsFormula, ResultsOfRewrittenFormulas) {
    const struct {
        const char* formula;
        double x;
        Kind kind;
        double number;
        const char* text;
    } cases[] = {
        {"SQRT(x)", 16, Kind::Number, 4, ""},
        {"acos(x)", 1, Kind::Number, 0, ""},
        {"Math.sqrt(x)+MATH.abs(-x)", 9, Kind::Number, 12, ""},
        {"x*0.25-1", 2, Kind::Number, -0.5, ""},
        {"pow(x, 2) + Math.PI - math.pi", 3, Kind::Number, 9, ""},
        {"x>1?\"High\":\"Low\"", 2, Kind::Text, 0, "high"},
        {"x + ' V'", 1.5, Kind::Text, 0, "1.5 v"},
        {"cosh(x)", 1, Kind::Error, 0, ""},        // cosh is not one of Math's names here
        {"x_exp", 1, Kind::Error, 0, ""},          // an unknown name
        {"(function(){ throw 5; })()", 1, Kind::Error, 0, ""},
        {"true", 1, Kind::None, 0, ""},
        {"x // a comment", 7, Kind::Number, 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        JsFormulaEvaluator e;
        std::string error;
        ASSERT_TRUE(e.Build(c.formula, &error)) << error;
        const FormulaResult r = e.Calculate(c.x);
        EXPECT_EQ(r.kind, c.kind) << r.text;
        if (c.kind == Kind::Number) {
            EXPECT_DOUBLE_EQ(r.number, c.number);
        } else if (c.kind == Kind::Text) {
            EXPECT_EQ(r.text, c.text);
        } else if (c.kind == Kind::Error) {
            EXPECT_FALSE(r.text.empty());
        }
    }
    JsFormulaEvaluator e;
    ASSERT_TRUE(e.Build("sqrt(x)", nullptr));
    EXPECT_TRUE(std::isnan(e.Calculate(-1).number)) << "not a number, not an error";
}

TEST(JsFormula, BuildRefusals) {
    for (const char* formula : {"", "   ", "2cos(x)", "x)", "x +", "1; 2"}) {
        JsFormulaEvaluator e;
        std::string error;
        EXPECT_FALSE(e.Build(formula, &error)) << formula;
        EXPECT_FALSE(error.empty()) << formula;
        EXPECT_EQ(e.Calculate(1).kind, Kind::Error) << "no function after a failed build";
    }
}

TEST(JsFormula, OnlyTheLanguageIsReachable) {
    JsFormulaEvaluator e;
    // Formulas are lower-cased: names with capitals are reached by escapes.
    ASSERT_TRUE(e.Build("(function (g) { return [g['\\x51t'], g.console, g.print, g.gc, g['\\x58\\x4d\\x4c\\x48ttp\\x52equest'],"
                        " g.qstr].map(function (v) { return typeof v; }).join(',') + ',' + typeof Math.sqrt; })"
                        "((function () { return this; })())",
                        nullptr));
    const FormulaResult r = e.Calculate(0);
    EXPECT_EQ(r.text, "undefined,undefined,undefined,undefined,undefined,undefined,function") << r.text;
}

TEST(JsFormula, AnEndlessFormulaIsStopped) {
    JsFormulaEvaluator e;
    ASSERT_TRUE(e.Build("x + (function () { for (;;) {} })()", nullptr));
    QElapsedTimer t;
    t.start();
    const FormulaResult r = e.Calculate(1);
    EXPECT_EQ(r.kind, Kind::Error);
    EXPECT_EQ(r.text, JsFormulaEvaluator::TimeoutText());
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_GE(t.elapsed(), 90);
    // The engine runs the next formula again.
    ASSERT_TRUE(e.Build("x * 2", nullptr));
    EXPECT_EQ(e.Calculate(4).number, 8);
}

TEST(JsFormula, NumbersDoNotFollowTheLocale) {
    // German numbers write a decimal comma; formulas and their results keep
    // the point whatever the process and Qt locales are.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    JsFormulaEvaluator e;
    ASSERT_TRUE(e.Build("x*0.25-1", nullptr));
    const FormulaResult r = e.Calculate(1.5);
    EXPECT_DOUBLE_EQ(r.number, -0.625);
    EXPECT_EQ(FormatIndicatorValue(r.number, "bar", "Error"), "-0.625 bar");
    EXPECT_EQ(FormatIndicatorValue(12005.5, "bar", "Error"), "12'005bar");
    ASSERT_TRUE(e.Build("'' + x", nullptr));
    EXPECT_EQ(e.Calculate(0.5).text, "0.5");
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, before.c_str());
    if (!german) std::printf("de_DE.UTF-8 is not installed: only Qt's locale was German\n");
}
