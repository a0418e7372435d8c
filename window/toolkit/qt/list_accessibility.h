// The window's settings lists, and how a screen reader sees them.
#pragma once

#include <QComboBox>

namespace vandrel::toolkit {

// An editable list of settings. Qt names an editable list on Linux by the text it holds and leaves
// its caption to a relation; this one is named by the caption of the label whose buddy it is, as
// on Windows, so that every reader announces "Auflösung:" rather than "1024x768x32".
// Everything else stays as Qt's own lists have it.
class SettingList : public QComboBox {
    Q_OBJECT

  public:
    explicit SettingList(QWidget* parent = nullptr);
};

}  // namespace vandrel::toolkit
