#pragma once
// Dialog 173 "Plese enter value(s)": one row per item of a script's
// CScrConfigure (a label with the name, an edit field, or a drop-down for a
// choice list); rows without an item are left out.
#include <QDialog>

#include <vector>

#include "scripting/HostModel.h"

class QComboBox;
class QLineEdit;

namespace tarvex {

class CScrConfigureDlg : public QDialog {
    Q_OBJECT
public:
    CScrConfigureDlg(const std::vector<ConfigItem>& items, QWidget* parent = nullptr);
    // The items with the answers (after OK).
    const std::vector<ConfigItem>& Items() const { return items_; }
    QLineEdit* Edit(int row) const { return rows_[size_t(row)].edit; }
    QComboBox* Choice(int row) const { return rows_[size_t(row)].choice; }
    int Rows() const { return int(rows_.size()); }

    void accept() override;

private:
    struct Row {
        QLineEdit* edit = nullptr;
        QComboBox* choice = nullptr;
    };
    std::vector<ConfigItem> items_;
    std::vector<Row> rows_;
};

} // namespace tarvex
