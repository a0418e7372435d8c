#include "window/toolkit/qt/form_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTranslator>

#include <cmath>

#include "window/caption_fit.h"
#include "window/toolkit/qt/bitmap.h"
#include "window/toolkit/qt/codepage.h"
#include "window/toolkit/qt/list_accessibility.h"

namespace vandrel::toolkit {
namespace {

constexpr int twipsPerPixel = 15;

int pixels(int twips) {
    return (twips + twipsPerPixel / 2) / twipsPerPixel;
}

QString qText(std::string_view text) {
    return toUnicode(text);
}

// The system colours the layout names, taken from the palette of the user's scheme.
QColor resolve(const Colour& colour, const QPalette& palette) {
    if (colour.source == Colour::Source::Fixed) {
        return QColor(colour.red, colour.green, colour.blue);
    }
    switch (colour.system) {
        case SystemColour::MenuText:
            return palette.color(QPalette::WindowText);
        case SystemColour::HighlightedText:
            return palette.color(QPalette::HighlightedText);
    }
    return palette.color(QPalette::Window);
}

// The banner stretched into its box. The common case, a 96 dpi screen, has the stretched picture
// ready made; other pixel ratios stretch the full picture.
QPixmap banner(QSize box, qreal pixelRatio) {
    const QSize pixels = box * pixelRatio;
    QImage image = readBitmap(QStringLiteral(":/vandrel/banner-304x121.bmp"));
    if (image.size() != pixels) {
        image = readBitmap(QStringLiteral(":/vandrel/banner.bmp"))
                    .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

// What a push button of `window` draws around its caption: frame and margins of the style.
int buttonChrome(const QWidget* window) {
    QStyleOptionButton option;
    option.initFrom(window);
    option.features = QStyleOptionButton::AutoDefaultButton;  // as every button here
    constexpr int probe = 1000;  // wide enough that no minimum width of the style applies
    const QSize contents(probe, window->fontMetrics().height());
    return window->style()
               ->sizeFromContents(QStyle::CT_PushButton, &option, contents, nullptr)
               .width() -
           probe;
}

// The selected entry is the one the model says, keeping the shown text. The keyboard, the mouse
// wheel and the opened list then step from what the list shows.
void selectEntry(QComboBox* combo, std::optional<std::size_t> entry) {
    const QString text = combo->currentText();
    const int index = entry ? static_cast<int>(*entry) : -1;
    if (index == combo->currentIndex()) {
        return;
    }
    const QSignalBlocker blocker(combo);
    QLineEdit* edit = combo->lineEdit();
    const int cursor = edit->cursorPosition();
    combo->setCurrentIndex(index);
    if (edit->text() != text) {
        edit->setText(text);  // no selection clears an editable list's text
    }
    edit->setCursorPosition(cursor);
}

// The toolkit's own buttons ("OK", "Abbrechen") in German, like every other text of the window.
// Loaded when the first dialog opens, so that the many runs without one do not pay for it.
void loadGermanButtons() {
    static QTranslator* translator = nullptr;
    if (translator != nullptr) {
        return;
    }
    translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
}

}  // namespace

QRect pixelRect(const Geometry& twips) {
    return {pixels(twips.left), pixels(twips.top), pixels(twips.width), pixels(twips.height)};
}

FormWindow::FormWindow(std::filesystem::path folder, std::function<void(int)> ended)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      form_(*this, std::move(folder)),
      submitter_(Submitter::modulePathOfProgram(), this),
      ended_(ended ? std::move(ended) : [](int status) { QCoreApplication::exit(status); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(qText(programTitle));
    setWindowIcon(QIcon(QPixmap::fromImage(readBitmap(QStringLiteral(":/vandrel/icon.bmp")))));
    setFixedSize(pixels(clientWidth), pixels(clientHeight));

    // Before the controls exist, so that they take the font as they are created.
    fitCaptionFont();
    for (std::size_t i = 0; i < controlCount; ++i) {
        const auto id = static_cast<ControlId>(i);
        widgets_[i] = createWidget(id);
        controlChanged(id);
    }
    colourLabels();
    // Each caption labels its list, so that a screen reader names the list by it.
    for (std::size_t setting = 0; setting < settingsCount; ++setting) {
        auto* list = qobject_cast<QComboBox*>(widget(comboForSetting(setting)));
        qobject_cast<QLabel*>(widget(labelForSetting(setting)))->setBuddy(list);
    }
    setTabOrder();
    connect(&submitter_, &Submitter::idle, this,
            [this] { form_.handle(Form1::Event::requestsEnded()); });
}

QWidget* FormWindow::createWidget(ControlId id) {
    const Control& control = form_.control(id);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::Picture: {
            auto* picture = new QLabel(this);
            picture->setPixmap(banner(pixelRect(control.geometry).size(), devicePixelRatioF()));
            widget = picture;
            break;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(this);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setAutoFillBackground(true);
            label->setTextFormat(Qt::PlainText);
            widget = label;
            break;
        }
        case ControlKind::ComboBox: {
            auto* combo = new SettingList(this);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setDuplicatesEnabled(true);
            for (const std::string& suggestion : control.suggestions) {
                combo->addItem(qText(suggestion));
            }
            connect(combo, &QComboBox::editTextChanged, this,
                    [this, id, combo](const QString& text) {
                        form_.handle(Form1::Event::typing(id, toWindows1252(text)));
                        selectEntry(combo, form_.selectedSuggestion(id));
                    });
            // A pick shows its entry's text, reported above as typing; the model decides it all
            // the same, as for every binding.
            connect(combo, &QComboBox::activated, this, [this, id](int index) {
                if (index >= 0) {
                    form_.handle(Form1::Event::pick(id, static_cast<std::size_t>(index)));
                }
            });
            widget = combo;
            break;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(this);
            // Drawn as a button Enter presses; Enter itself is the model's to decide, so the
            // window takes it before the button does (eventFilter).
            button->setAutoDefault(true);
            button->installEventFilter(this);
            connect(button, &QPushButton::clicked, this,
                    [this, id] { form_.handle(Form1::Event::click(id)); });
            widget = button;
            break;
        }
        case ControlKind::WebBrowser:
            // Requests are made by the submitter; nothing of them is ever shown.
            return nullptr;
    }
    widget->setObjectName(
        QString::fromLatin1(control.name.data(), static_cast<qsizetype>(control.name.size())));
    return widget;
}

void FormWindow::controlChanged(ControlId id) {
    QWidget* widget = this->widget(id);
    if (widget == nullptr) {
        return;
    }
    const Control& control = form_.control(id);
    widget->setGeometry(pixelRect(control.geometry));
    widget->setVisible(control.visible);
    widget->setEnabled(control.enabled);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const QSignalBlocker blocker(combo);  // the model's own text is no typing
        combo->setEditText(qText(control.text));
        selectEntry(combo, form_.selectedSuggestion(id));
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(qText(control.text));
    } else if (auto* label = qobject_cast<QLabel*>(widget);
               label && control.kind == ControlKind::Label) {
        label->setText(qText(control.text));
    }
}

void FormWindow::colourLabels() {
    const QPalette scheme = QGuiApplication::palette();
    for (std::size_t i = 0; i < controlCount; ++i) {
        const Control& control = form_.control(static_cast<ControlId>(i));
        if (control.kind != ControlKind::Label || widgets_[i] == nullptr) {
            continue;
        }
        QPalette palette = widgets_[i]->palette();
        palette.setColor(QPalette::Window, resolve(*control.background, scheme));
        palette.setColor(QPalette::WindowText, resolve(*control.foreground, scheme));
        widgets_[i]->setPalette(palette);
    }
}

void FormWindow::fitCaptionFont() {
    const int chrome = buttonChrome(this);
    std::vector<QString> captions;
    std::vector<int> rooms;
    std::vector<std::size_t> lengths;
    for (const Caption& caption : captionsToFit(form_)) {
        captions.push_back(qText(caption.text));
        lengths.push_back(static_cast<std::size_t>(captions.back().size()));
        rooms.push_back(pixels(caption.widthTwips) - (caption.onButton ? chrome : 0));
    }
    QFont fitted = font();
    const double largest = fitted.pointSizeF() > 0 ? fitted.pointSizeF() : fallbackPointSize;
    const MeasureCaptionsExactly measure = [&](double size) {
        QFont probe = font();
        probe.setPointSizeF(size);
        const QFontMetricsF metrics(probe);
        std::vector<double> widths;
        for (const QString& caption : captions) {
            // The measure the widgets take for their size hints, before it is rounded up.
            widths.push_back(metrics.size(Qt::TextShowMnemonic, caption).width());
        }
        return widths;
    };
    // Qt draws a font at a whole pixel size: the point size at the screen's resolution, taken to
    // hundredths of a pixel and then rounded. Were that to change, the rule finds that the widths
    // no longer follow and measures more sizes.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    const DrawnSize drawnSize = [dpi](double size) {
        return std::round(std::floor(size * dpi / 72.0 * 100.0 + 0.5) / 100.0);
    };
    fitted.setPointSizeF(fittingPointSize(largest, rooms, lengths, measure, drawnSize));
    setFont(fitted);
}

void FormWindow::setTabOrder() {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets_) {
        if (widget == nullptr || widget->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

bool FormWindow::start() {
    if (!form_.handle(Form1::Event::load())) {
        return false;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QRect frame = frameGeometry();
        const ScreenRect place = startingPlace(
            {.left = area.x(), .top = area.y(), .width = area.width(), .height = area.height()},
            frame.width(), frame.height());
        move(place.left, place.top);
    }
    // The control the model names has the focus; a list with its text selected, as Tab leaves it.
    QWidget* first = widget(form_.initialFocus());
    first->setFocus(Qt::TabFocusReason);
    if (auto* list = qobject_cast<QComboBox*>(first)) {
        list->lineEdit()->selectAll();
    }
    show();
    return true;
}

std::optional<std::string> FormWindow::askLine(std::string_view prompt, std::string_view title) {
    loadGermanButtons();
    QInputDialog dialog(this);
    // A window takes no font from its parent: the prompt is given the window's fitted font, so
    // that it writes as the window does instead of in the larger default.
    dialog.setFont(font());
    dialog.setWindowTitle(qText(title));
    dialog.setWindowIcon(windowIcon());
    dialog.setLabelText(qText(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    if (auto* label = dialog.findChild<QLabel*>()) {
        label->setWordWrap(true);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return toWindows1252(dialog.textValue());
}

void FormWindow::prepareNavigation() {
    submitter_.prepare();
}

void FormWindow::navigate(const WebAddress& address) {
    submitter_.send(address);
}

void FormWindow::startGraceTimer(int milliseconds) {
    QTimer::singleShot(milliseconds, this, [this] { form_.handle(Form1::Event::graceOver()); });
}

void FormWindow::showReport(std::string_view text) {
    loadGermanButtons();
    QMessageBox box(QMessageBox::Critical, qText(programTitle), qText(text), QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    // A report at start-up has no window to take the icon from.
    box.setWindowIcon(windowIcon());
    box.exec();
}

void FormWindow::endProgram(int status) {
    hide();
    ended_(status);
}

void FormWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), resolve(Colour::scheme(SystemColour::MenuText), palette()));
}

bool FormWindow::enterPressed(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return false;
    }
    for (std::size_t i = 0; i < controlCount; ++i) {
        QWidget* control = widgets_[i];
        if (control != nullptr &&
            (control == focusWidget() || control->isAncestorOf(focusWidget()))) {
            form_.handle(Form1::Event::enter(static_cast<ControlId>(i)));
            break;
        }
    }
    return true;
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter on a button.
    return enterPressed(event) || QWidget::eventFilter(watched, event);
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
    // Enter that a list did not take, passed on to the window.
    if (!enterPressed(event)) {
        QWidget::keyPressEvent(event);
    }
}

void FormWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    form_.handle(Form1::Event::close());
}

void FormWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange) {
        colourLabels();
    }
    QWidget::changeEvent(event);
}

}  // namespace vandrel::toolkit
