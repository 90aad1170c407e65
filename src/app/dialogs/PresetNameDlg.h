#pragma once
// The dialog that names a user preset: the file name and its location, a
// sub-folder of the presets folder offered from the existing ones (any other
// may be typed; an empty location is the presets folder itself).
#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace tarvex {

class CPresetNameDlg : public QDialog {
    Q_OBJECT
public:
    CPresetNameDlg(QWidget* parent, const std::string& name, const std::string& location,
                   const std::vector<std::string>& locations);

    std::string Name() const;
    std::string Location() const;

    QLineEdit* NameEdit() const { return name_; }
    QComboBox* LocationBox() const { return location_; }

    // An empty name, or a name or location that cannot be a file or folder
    // of the presets folder, beeps and keeps the dialog open.
    void accept() override;

private:
    QLineEdit* name_ = nullptr;
    QComboBox* location_ = nullptr;
};

} // namespace tarvex
