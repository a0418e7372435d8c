// The floor for the start-up benchmark: a bare Qt 6 window with the same controls as the
// settings window and nothing else (no files, no banner decoding, no font fitting, no palette).

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "vandrel_version.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setFixedSize(322, 422);

    QPixmap picture(304, 121);
    picture.fill(Qt::darkBlue);
    auto* banner = new QLabel(&window);
    banner->setPixmap(picture);
    banner->setGeometry(8, 8, 304, 121);

    const char* captions[] = {
        "Aufl\u00f6sung:", "Beschleunigung:",       "Wasserdetails:", "FPS Ausgleich:",
        "Soundeffekte:",   "Musiklautst\u00e4rke:", "Rendermodus::"};
    for (int i = 0; i < 7; ++i) {
        (new QLabel(QString::fromUtf8(captions[i]), &window))
            ->setGeometry(16, 136 + 32 * i, 89, 17);
        auto* combo = new QComboBox(&window);
        combo->setEditable(true);
        combo->addItems(
            {QStringLiteral("Laut"), QStringLiteral("Normal"), QStringLiteral("Leise")});
        combo->setGeometry(200, 136 + 32 * i, 113, 21);
    }
    (new QLabel(QStringLiteral(VANDREL_VERSION_LABEL), &window))->setGeometry(136, 400, 65, 25);
    (new QPushButton(QString::fromUtf8("\u00dcbernehmen"), &window))->setGeometry(16, 360, 81, 33);
    (new QPushButton(QStringLiteral("in Highscore eintragen"), &window))
        ->setGeometry(104, 360, 121, 33);
    (new QPushButton(QStringLiteral("Beenden"), &window))->setGeometry(232, 360, 81, 33);

    window.show();
    return QApplication::exec();
}
