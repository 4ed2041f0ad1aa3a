#include "filaments/FilamentUpdateDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
FilamentDefPtr copyWithColour(const FilamentDefPtr& source, const QColor& colour)
{
    FilamentDefPtr copy = source ? source->duplicate() : std::make_shared<FilamentDef>();
    if (colour.isValid())
        copy->color = colour;
    return copy;
}
} // namespace

FilamentUpdateDialog::FilamentUpdateDialog(FilamentDefPtr existing, const QColor& newColour)
    : QDialog(nullptr)
    , m_filament(copyWithColour(existing, newColour))
{
    buildCommon(tr("Update Filament"),
                tr("Your new color is significantly different, do you want to replace the old "
                   "color or make a new filament?"));
    m_first->setText(tr("Replace"));
    m_second->setText(tr("Make New"));
    connect(m_first, &QPushButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        done(1);
    });
    connect(m_second, &QPushButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        changed();
    });
}

FilamentUpdateDialog::FilamentUpdateDialog(FilamentDefPtr filament, const QString& message,
                                           const QColor& colour, QWidget* parent, bool useCopy)
    : QDialog(parent)
    , m_filament(useCopy ? copyWithColour(filament, colour)
                         : (filament ? filament : std::make_shared<FilamentDef>()))
{
    buildCommon(tr("Add Filament"), message);
    m_first->setText(tr("Add"));
    m_second->setText(tr("Save and Close"));
    connect(m_first, &QPushButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        save();
    });
    connect(m_second, &QPushButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        accept();
    });
}

void FilamentUpdateDialog::buildCommon(const QString& title, const QString& message)
{
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    layout->addWidget(m_summary);
    refreshSummary();

    m_scanButton = new QPushButton(tr("Color Scan"), this);
    m_scanButton->setMaximumWidth(100);
    m_scanButton->hide();
    connect(m_scanButton, &QPushButton::clicked, this, &FilamentUpdateDialog::DetailedScan);
    layout->addWidget(m_scanButton);

    auto* buttons = new QHBoxLayout;
    m_first = new QPushButton(this);
    m_second = new QPushButton(this);
    m_third = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(m_first);
    buttons->addWidget(m_second);
    buttons->addWidget(m_third);
    layout->addLayout(buttons);
    connect(m_third, &QPushButton::clicked, this, [this] { done(0); });
}

void FilamentUpdateDialog::refreshSummary()
{
    const FilamentDef& f = *m_filament;
    m_summary->setText(QStringLiteral("%1 %2 (%3)  %4")
                           .arg(f.brand, f.name, f.type, f.color.name(QColor::HexRgb)));
}

void FilamentUpdateDialog::changed()
{
    done(2);
}

void FilamentUpdateDialog::save()
{
    emit SaveFilament(m_filament);
}
