/*
 * Builds a form from a script's configuration items and turns what the user typed or picked back
 * into item values. The constructor keeps its own copy of the items and adds one entry to rows_
 * for each row it shows, so row i belongs to item i, a pairing accept() relies on. OK leads to
 * accept(), which fills a second copy and replaces items_ only once every editable field was
 * taken; until then, and after Cancel, Items() gives the values passed in.
 */
#include "scripting/qt/ConfigureDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Language.h"

namespace tarvex {

CScrConfigureDlg::CScrConfigureDlg(const std::vector<ConfigItem>& items, QWidget* parent)
    : QDialog(parent), items_(items) {
    setWindowTitle(QString::fromStdString(DialogText(173, 0, "Plese enter value(s)")));
    setObjectName(QStringLiteral("dialog173"));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Items past the eighth get no row and come through accept() unchanged.
    for (size_t i = 0; i < items_.size() && i < 8; ++i) {
        const ConfigItem& item = items_[i];
        auto* label = new QLabel(QString::fromStdString(item.name) + QLatin1Char(':'), this);
        label->setObjectName(QStringLiteral("label%1").arg(1146 + int(i)));
        Row row;
        if (item.kind == ConfigItem::Kind::Choice) {
            row.choice = new QComboBox(this);
            row.choice->setObjectName(QStringLiteral("choice%1").arg(1159 + int(i)));
            for (const std::string& c : item.choices) row.choice->addItem(QString::fromStdString(c));
            row.choice->setMaxVisibleItems(12);
            // An index outside the list selects the first entry: with three choices, 3 and -1 both
            // give 0.
            row.choice->setCurrentIndex(item.integer >= 0 && size_t(item.integer) < item.choices.size() ? item.integer : 0);
            form->addRow(label, row.choice);
        } else {
            row.edit = new QLineEdit(QString::fromStdString(ConfigDisplayText(item)), this);
            row.edit->setObjectName(QStringLiteral("edit%1").arg(1159 + int(i)));
            // Values of other types cannot be edited: they stay as they are.
            row.edit->setEnabled(item.kind != ConfigItem::Kind::Other);
            form->addRow(label, row.edit);
        }
        // Just one of the two pointers is set; accept() tells a drop-down from an edit field by
        // it.
        rows_.push_back(row);
    }
    outer->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    // Wide enough for its title (window managers draw it bold) beside the
    // window manager's icon and buttons.
    QFont bold = font();
    bold.setBold(true);
    setMinimumWidth(QFontMetrics(bold).horizontalAdvance(windowTitle()) + 22 * fontMetrics().averageCharWidth());
}

void CScrConfigureDlg::accept() {
    std::vector<ConfigItem> answers = items_;
    for (size_t i = 0; i < rows_.size(); ++i) {
        ConfigItem& item = answers[i];
        if (rows_[i].choice) {
            // An empty list has the current index -1, which is stored as 0.
            item.integer = std::max(0, rows_[i].choice->currentIndex());
            continue;
        }
        if (item.kind == ConfigItem::Kind::Other) continue;
        // Leaving at the first refused field drops the whole copy, and skipping QDialog::accept()
        // keeps the dialog open.
        if (!ApplyConfigInput(item, rows_[i].edit->text().toStdString())) {
            // Not a number where one is wanted: the field is shown again.
            rows_[i].edit->setFocus();
            rows_[i].edit->selectAll();
            rows_[i].edit->setStyleSheet(QStringLiteral("background: #ffd0d0"));
            return;
        }
        // Takes away the red left by an earlier attempt.
        rows_[i].edit->setStyleSheet(QString());
    }
    items_ = std::move(answers);
    QDialog::accept();
}

} // namespace tarvex
