// A toolkit stand-in that answers the prompt directly and records what the window asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "window/form1.h"
#include "window/report_text.h"

namespace vandrel::test {

class FakeHost : public FormHost {
  public:
    std::optional<std::string> answer;  // the prompt's answer; nothing means "cancelled"
    bool refuseNavigation = false;
    bool moduleMissing = false;

    int underWay = 0;  // requests the toolkit has under way

    std::vector<std::string> prompts;
    std::vector<std::string> navigations;  // the addresses requested, as requested
    std::vector<std::string> reports;
    std::vector<int> graceTimers;
    std::optional<int> endedWith;
    bool hidden = false;
    int changes = 0;

    void controlChanged(ControlId) override { ++changes; }
    std::optional<std::string> askLine(std::string_view prompt, std::string_view title) override {
        prompts.push_back(std::string(title) + ": " + std::string(prompt));
        return answer;
    }
    void prepareNavigation() override {
        if (moduleMissing) {
            throw Failure(FailureKind::IncompleteInstallation, {.file = "libvandrel_requests.so"});
        }
    }
    void navigate(const WebAddress& address) override {
        if (refuseNavigation) {
            throw Failure(FailureKind::NavigationRefused, {.text = address.encoded});
        }
        navigations.push_back(address.encoded);
    }
    int requestsUnderWay() const override { return underWay; }
    void hideWindow() override { hidden = true; }
    void startGraceTimer(int milliseconds) override { graceTimers.push_back(milliseconds); }
    void showReport(std::string_view text) override { reports.emplace_back(text); }
    void endProgram(int status) override { endedWith = status; }

    // The headline of the last report, which names the kind of failure; empty when none was shown.
    std::string reportedHeadline() const {
        return reports.empty() ? std::string()
                               : reports.back().substr(0, reports.back().find('\n'));
    }
    static std::string headlineOf(FailureKind kind) {
        const std::string text = reportText(Failure(kind, {}), ".");
        return text.substr(0, text.find('\n'));
    }
};

}  // namespace vandrel::test
