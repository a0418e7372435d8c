// The settings window in Qt Widgets: builds one widget per control of the model, mirrors the
// model's changes into them, and reports clicks and typing back to the model.
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>

#include "window/form1.h"
#include "window/toolkit/qt/submitter.h"

class QLabel;

namespace vandrel::toolkit {

// Twips to device-independent pixels: 15 twips are one pixel at 96 dpi; Qt scales further on
// high-DPI screens.
QRect pixelRect(const Geometry& twips);

class FormWindow : public QWidget, public FormHost {
    Q_OBJECT

  public:
    // `ended` is called once, with the exit status, when the program is to end; by default it
    // leaves the event loop.
    explicit FormWindow(std::filesystem::path folder = ".",
                        std::function<void(int)> ended = nullptr);

    Form1& form() { return form_; }
    QWidget* widget(ControlId id) const { return widgets_[static_cast<std::size_t>(id)]; }

    // Runs the load handler and shows the window centred with the focus on Combo1. Returns false
    // when loading failed; the failure has then been reported and the window never shown.
    bool start();

    // Status for the process to end with once the event loop has returned.
    int exitStatus() const { return form_.exitStatus(); }
    // Whether a submission was started in this run (the network stack then exists).
    bool networkUsed() const { return submitter_.used(); }

    // FormHost
    void controlChanged(ControlId id) override;
    std::optional<std::string> askLine(std::string_view prompt, std::string_view title) override;
    void prepareNavigation() override;
    void navigate(const WebAddress& address) override;
    int requestsUnderWay() const override { return submitter_.pending(); }
    void hideWindow() override { hide(); }
    void startGraceTimer(int milliseconds) override;
    void showReport(std::string_view text) override;
    void endProgram(int status) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QWidget* createWidget(ControlId id);
    void colourLabels();
    void fitCaptionFont();
    void setTabOrder();
    // Whether `event` is Enter, which is then handed to the model with the focused control.
    bool enterPressed(const QEvent* event);

    Form1 form_;
    Submitter submitter_;
    std::function<void(int)> ended_;
    std::array<QWidget*, controlCount> widgets_{};
};

}  // namespace vandrel::toolkit
