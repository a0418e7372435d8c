// Prints the numbers the window appends to the base address for NAME, SCORE and EXTRA (UTF-8
// arguments, sent as Windows-1252), so that tests in other languages can submit as it does.

#include <cstdio>
#include <string>

#include "cipher/cipher.h"
#include "cipher/windows1252.h"
#include "submission/submission.h"

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: submission_numbers NAME SCORE EXTRA\n", stderr);
        return 2;
    }
    using vandrel::windows1252FromUtf8;
    const std::string record = vandrel::submissionRecord(
        windows1252FromUtf8(argv[1]), windows1252FromUtf8(argv[2]), windows1252FromUtf8(argv[3]));
    try {
        std::puts(vandrel::WebCrypt(record).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
