/*
 * Offers the library's brands as checkable buttons and hands the checked ones, with the file type,
 * to whoever listens to ExportFilaments; no file is written here. The brandButtons map ties
 * buttons to brand names, and both slots work through it. Brands are read once, in the
 * constructor, so a library changed later does not alter an open dialog.
 */
#include "filaments/FilamentExportDialog.h"

#include "filaments/FilamentLibrary.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kBrandsPerColumn = 5;
}

FilamentExportDialog::FilamentExportDialog(FilamentLibrary *library, QWidget *parent)
    : QDialog(parent), library(library)
{
    setWindowTitle(QStringLiteral("Export Filament"));
    auto *layout = new QVBoxLayout(this);

    prompt = new QLabel(QStringLiteral("Please Select the Brands you would like to export as well as the file "
                                       "type (CSV or JSON)\nAll selections will be written into one file"),
                        this);
    layout->addWidget(prompt);

    auto *grid = new QGridLayout;
    // A null library gives no buttons, and Export then stays disabled.
    const std::vector<QString> brands = library ? library->brandNames() : std::vector<QString>();
    for (size_t i = 0; i < brands.size(); ++i) {
        auto *button = new QPushButton(brands[i], this);
        button->setCheckable(true);
        button->setChecked(false);
        // Buttons fill each column downwards first: index 7 goes to row 7 % 5 = 2, column 7 / 5 =
        // 1.
        grid->addWidget(button, int(i % kBrandsPerColumn), int(i / kBrandsPerColumn),
                        Qt::AlignLeft | Qt::AlignVCenter);
        brandButtons[button] = brands[i];
        connect(button, &QPushButton::toggled, this, &FilamentExportDialog::updateExportEnabled);
    }
    layout->addLayout(grid);

    auto *row = new QHBoxLayout;
    fileTypeBox = new QComboBox(this);
    fileTypeBox->addItems({QStringLiteral("JSON"), QStringLiteral("CSV")});
    fileTypeBox->setCurrentIndex(0);
    exportButton = new QPushButton(QStringLiteral("Export"), this);
    exportButton->setEnabled(false);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(fileTypeBox);
    row->addWidget(exportButton);
    row->addWidget(closeButton);
    layout->addLayout(row);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(exportButton, &QPushButton::clicked, this, &FilamentExportDialog::ExportClicked);
}

FilamentExportDialog::~FilamentExportDialog() = default;

void FilamentExportDialog::updateExportEnabled(bool checked)
{
    // A button just switched on settles the answer; one switched off needs a scan for others still
    // checked.
    if (checked) {
        exportButton->setEnabled(true);
        return;
    }
    bool anyChecked = false;
    for (const auto &entry : brandButtons)
        anyChecked = anyChecked || entry.first->isChecked();
    exportButton->setEnabled(anyChecked);
}

void FilamentExportDialog::ExportClicked()
{
    std::vector<QString> chosen;
    for (const auto &[button, brand] : brandButtons) {
        if (button->isChecked())
            chosen.push_back(brand);
    }
    emit ExportFilaments(fileTypeBox->currentText(), chosen);
    // Unchecking a checked button fires toggled, so updateExportEnabled runs again and disables
    // Export after the last one.
    for (const auto &entry : brandButtons)
        entry.first->setChecked(false);
}
