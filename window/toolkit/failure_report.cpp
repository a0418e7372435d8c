/*
 * Builds the German error report as lines joined by newlines. It starts with a headline for the
 * failure's kind, then gives where it happened (file, line, character) and the text concerned, and
 * adds the system's reason for a missing or unwritable file. An exception that is not a Failure
 * gets one line carrying its own what() text instead.
 */
#include "window/toolkit/failure_report.h"

#include <QStringList>

#include "cipher/failure.h"
#include "window/toolkit/codepage.h"

namespace vandrel::toolkit {
namespace {

QString headline(FailureKind kind) {
    switch (kind) {
        case FailureKind::FileNotFound:
            return QStringLiteral("Datei nicht gefunden.");
        case FailureKind::PastEndOfFile:
            return QStringLiteral("Lesen hinter dem Dateiende: Die Datei ist zu kurz.");
        case FailureKind::InvalidArgument:
            return QStringLiteral("Ungültiges Argument: Der Text lässt sich nicht umwandeln.");
        case FailureKind::Overflow:
            return QStringLiteral("Überlauf: Die Zahl ist zu groß.");
        case FailureKind::CannotCreate:
            return QStringLiteral("Die Datei kann nicht geschrieben werden.");
        case FailureKind::NavigationRefused:
            return QStringLiteral("Die Highscore-Adresse kann nicht aufgerufen werden.");
    }
    // Kinds without a case of their own end here with the generic headline.
    return QStringLiteral("Fehler.");
}

QString quoted(const QString& text) {
    return QStringLiteral("„%1“").arg(text);
}

}  // namespace

QString reportText(const std::exception& failure) {
    const auto* known = dynamic_cast<const Failure*>(&failure);
    if (known == nullptr) {
        return QStringLiteral("Unerwarteter Fehler: %1")
            .arg(QString::fromLocal8Bit(failure.what()));
    }
    const Failure::Details& d = known->details();
    QStringList lines{headline(known->kind())};
    if (!d.file.empty()) {
        QString where = QStringLiteral("Datei: %1").arg(quoted(QString::fromStdString(d.file)));
        if (d.line != 0) {
            where += QStringLiteral(", Zeile %1").arg(d.line);
        }
        if (d.position != 0 && d.text.empty()) {
            where += QStringLiteral(", Zeichen %1").arg(d.position);
        }
        lines << where;
    }
    if (!d.text.empty()) {
        // Only the first 100 bytes are shown, which in the single-byte code page are 100
        // characters.
        QString what = QStringLiteral("Text: %1").arg(quoted(toUnicode(d.text.substr(0, 100))));
        if (d.position != 0) {
            what += QStringLiteral(", Zeichen %1").arg(d.position);
        }
        lines << what;
    }
    if (!d.reason.empty() && (known->kind() == FailureKind::FileNotFound ||
                              known->kind() == FailureKind::CannotCreate)) {
        lines << QStringLiteral("(%1)").arg(QString::fromLocal8Bit(d.reason.c_str()));
    }
    return lines.join(u'\n');
}

}  // namespace vandrel::toolkit
