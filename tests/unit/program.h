// The program compiled into the in-process tests, without its main(). The test files build as
// one translation unit (the program is most of the compiler's work): this compiles it once
// however many of them include it.
#pragma once

#define XLATE_FIXTURE_NO_MAIN
#include "../fixtures/xlate_fixture.cpp"
