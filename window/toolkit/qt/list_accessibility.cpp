#include "window/toolkit/qt/list_accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCompleter>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>

namespace vandrel::toolkit {
namespace {

// An editable list: the drop-down view and the edit field as children, the caption as name and
// the edited text as value, opened and closed by its actions.
class SettingListAccessible final : public QAccessibleWidget {
  public:
    explicit SettingListAccessible(SettingList* list)
        : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }

    QAccessibleInterface* child(int index) const override {
        switch (index) {
            case 0:
                return QAccessible::queryAccessibleInterface(list()->view());
            case 1:
                return QAccessible::queryAccessibleInterface(list()->lineEdit());
            default:
                return nullptr;
        }
    }
    int childCount() const override { return 2; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (child->object() == list()->view()) {
            return 0;
        }
        return child->object() == list()->lineEdit() ? 1 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = list()->lineEdit()->mapFromGlobal(QPoint(x, y));
        return list()->lineEdit()->rect().contains(local) ? child(1) : nullptr;
    }
    // The list is the focus proxy of its edit field, which a reader follows instead.
    QAccessibleInterface* focusChild() const override { return child(1); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return list()->lineEdit()->text();
        }
        return QAccessibleWidget::text(t);  // the name: the buddy label's caption
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = list()->view()->isVisible();
        s.editable = true;
        return s;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            return;
        }
        if (list()->view()->isVisible()) {
            list()->hidePopup();
        } else {
            list()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Asked before Qt's own factory, since a SettingList's class comes first in its class chain.
QAccessibleInterface* settingListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(SettingList::staticMetaObject.className())) {
        return new SettingListAccessible(static_cast<SettingList*>(object));
    }
    return nullptr;
}

}  // namespace

SettingList::SettingList(QWidget* parent) : QComboBox(parent) {
    // Installed with the first list; Qt forgets its factories with the application object.
    static const QCoreApplication* installedFor = nullptr;
    if (installedFor != QCoreApplication::instance()) {
        QAccessible::installFactory(settingListFactory);
        installedFor = QCoreApplication::instance();
    }
    // A list made editable gives its edit field a completer of its own unless the field has one,
    // and building it costs more than the rest of the list. These lists complete nothing (a typed
    // text stays exactly as typed): one placeholder, kept with the application, stands in while
    // the field is attached and is taken off again.
    static QPointer<QCompleter> placeholder;
    if (placeholder.isNull()) {
        placeholder = new QCompleter(QCoreApplication::instance());
    }
    auto* field = new QLineEdit(this);
    field->setCompleter(placeholder);
    setLineEdit(field);
    setCompleter(nullptr);
}

}  // namespace vandrel::toolkit
