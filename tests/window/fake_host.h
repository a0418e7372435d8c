// A toolkit stand-in that answers the prompt directly and records what the window asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "window/form1.h"

namespace vandrel::test {

class FakeHost : public FormHost {
  public:
    std::optional<std::string> answer;  // the prompt's answer; nothing means "cancelled"
    bool refuseNavigation = false;
    bool moduleMissing = false;

    std::vector<std::string> prompts;
    std::vector<std::string> navigations;
    std::vector<std::string> failures;
    std::optional<Failure> failure;
    std::optional<FailureKind> failureKind;
    int changes = 0;
    bool ended = false;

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
    void navigate(std::string_view address) override {
        if (refuseNavigation) {
            throw Failure(FailureKind::NavigationRefused, {.text = std::string(address)});
        }
        navigations.emplace_back(address);
    }
    void endProgram() override { ended = true; }
    void reportFailure(const std::exception& failure) override {
        failures.emplace_back(failure.what());
        if (const auto* known = dynamic_cast<const Failure*>(&failure)) {
            failureKind = known->kind();
            this->failure = *known;
        }
    }
};

}  // namespace vandrel::test
