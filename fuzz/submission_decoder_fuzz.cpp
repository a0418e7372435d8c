// What `vandrel-files decode-submission` and the receiver run on any text they are given.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "submission/submission.h"

// Any bytes count as text; the input passes if a decoded name stays within ten characters and
// every refusal is an InvalidArgument Failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string_view numbers = vandrel::submissionNumbers(text);
        const vandrel::Submission submission = vandrel::decodeSubmission(numbers);
        // A longer name would mean the decoder let through a name beyond ten characters, so the
        // run aborts.
        if (submission.name.size() > 10) {
            std::abort();
        }
    } catch (const vandrel::Failure& failure) {
        // Any other failure kind on malformed text aborts the run.
        if (failure.kind() != vandrel::FailureKind::InvalidArgument) {
            std::abort();
        }
    }
    return 0;
}
