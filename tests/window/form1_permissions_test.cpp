// The model's submission as a player without root's rights, whose files the system protects.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/window/scenario.h"

namespace vandrel {
namespace {

using test::Scenario;

// The same for a player whose "hsave.hsl" is read-only, in a folder that may or may not be written.
TEST(Form1, SubmissionSendsNothingForAReadOnlySavedResult) {
    for (const bool folderWritable : {true, false}) {
        SCOPED_TRACE(folderWritable ? "writable folder" : "read-only folder");
        Scenario scenario;
        scenario.host.answer = "Ace";
        for (const auto& entry : std::filesystem::directory_iterator(scenario.folder.path())) {
            test::giveToUnprivileged(entry.path());
        }
        test::giveToUnprivileged(scenario.folder.path());
        const auto saved = scenario.folder.path() / "hsave.hsl";
        std::filesystem::permissions(saved, std::filesystem::perms::owner_read);
        if (!folderWritable) {
            std::filesystem::permissions(
                scenario.folder.path(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        }
        const std::string before = scenario.folder.read("hsave.hsl");

        const test::ChildOutcome outcome = test::runInChild(
            [&] {
                if (!scenario.load()) {
                    throw std::runtime_error("load failed: " + scenario.host.reports.front());
                }
                const bool done = scenario.click(ControlId::Submit);
                if (!scenario.host.navigations.empty()) {
                    throw std::runtime_error("the score was sent");
                }
                if (done) {
                    return;
                }
                // The report names the kind and the file: carried out of the child as a failure.
                const std::string& report = scenario.host.reports.back();
                if (scenario.host.reportedHeadline() ==
                        test::FakeHost::headlineOf(FailureKind::AccessDenied) &&
                    report.find(saved.string()) != std::string::npos) {
                    throw Failure(FailureKind::AccessDenied, {.file = saved.string()});
                }
                throw std::runtime_error(report);
            },
            test::RunAs::Unprivileged);
        EXPECT_EQ(outcome.kind, FailureKind::AccessDenied) << outcome;
        EXPECT_EQ(outcome.file, saved.string());
        std::filesystem::permissions(scenario.folder.path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(scenario.folder.read("hsave.hsl"), before);
        EXPECT_EQ(scenario.folder.entryCount(), 3u);
    }
}

}  // namespace
}  // namespace vandrel
