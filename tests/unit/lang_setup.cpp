// Every unit test runs in Russian, the language the game's texts were first
// written and checked in, whatever the machine's own language is.
#include <gtest/gtest.h>

#include "lang/lang.h"

namespace {

class RussianTexts : public ::testing::Environment {
public:
    void SetUp() override {
        langInit(LOCALE_DIR);
        langSet(kLangRussian);
    }
};

::testing::Environment* const kRussianTexts = ::testing::AddGlobalTestEnvironment(new RussianTexts);

}  // namespace
