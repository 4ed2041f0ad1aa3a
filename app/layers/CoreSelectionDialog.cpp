/*
 * Lets the user name a selection of sliders, compare it with what is already stored under that
 * name, and confirm saving. Each change of category or name leads to a library lookup that decides
 * whether Save or Replace is available. Both end in SaveFragment(), which puts the selection and
 * its thumbnail into the public member fragment and closes with 1. Nothing is written to the
 * library here: the caller is expected to call completeFragment() afterwards, while the dialog
 * still exists, since it reads the name, category and checkbox.
 */
#include "layers/CoreSelectionDialog.h"

#include "filaments/FilamentLibrary.h"
#include "layers/CoreSample.h"
#include "layers/CoreSampleIcon.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

CoreSelectionDialog::CoreSelectionDialog(QJsonObject selection, std::vector<int> range, float *colors,
                                         QWidget *parent)
    : QDialog(parent)
    , m_Selection(selection)
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Save as Core Fragment?"), this), 0, 1, 1, 2, Qt::AlignHCenter);

    const int first = range.empty() ? 0 : range.front();
    // Moves the start of the array to the selection: a first layer of 3 skips 4 entries, or 16
    // floats, and CoreSample skips one more before its layer 0. A null array must stay null,
    // because CoreSample tests for that.
    const float *previewColors = colors ? colors + 4 * (first + 1) : nullptr;
    m_Preview = new CoreSample(QJsonObject(selection), previewColors, this);
    grid->addWidget(m_Preview, 0, 0, 3, 1, Qt::AlignCenter);

    m_StoredLabel = new QLabel(tr("No Fragment"), this);
    m_StoredLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_StoredLabel->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,0);"));
    grid->addWidget(m_StoredLabel, 0, 3, 3, 1, Qt::AlignCenter);

    FilamentLibrary *library = FilamentLibrary::instance();
    auto *names = new QGridLayout;
    names->addWidget(new QLabel(tr("Category:"), this), 0, 0, Qt::AlignRight);
    m_CategoryBox = new QComboBox(this);
    m_CategoryBox->setEditable(true);
    m_CategoryBox->setMinimumWidth(250);
    m_Categories = library->coreCategories();
    m_CategoryBox->addItems(m_Categories);
    names->addWidget(m_CategoryBox, 0, 1, Qt::AlignLeft);
    names->addWidget(new QLabel(tr("Name:"), this), 1, 0, Qt::AlignRight);
    m_NameBox = new QComboBox(this);
    m_NameBox->setEditable(true);
    m_NameBox->setMinimumWidth(250);
    m_Names = library->coreSampleNames(m_CategoryBox->currentText());
    m_NameBox->addItems(m_Names);
    names->addWidget(m_NameBox, 1, 1, Qt::AlignLeft);
    grid->addLayout(names, 1, 1, 1, 2, Qt::AlignCenter);

    m_SaveDisabled = new QCheckBox(tr("Save Disabled Layers:"), this);
    // Checked before the connection is made, so AllowDisable() isn't called; the preview's boxes
    // already start in the matching state.
    m_SaveDisabled->setChecked(true);
    connect(m_SaveDisabled, &QCheckBox::toggled, m_Preview, &CoreSample::AllowDisable);
    grid->addWidget(m_SaveDisabled, 3, 0, Qt::AlignLeft);

    m_Save = new QPushButton(tr("Save"), this);
    m_Replace = new QPushButton(tr("Replace"), this);
    m_Cancel = new QPushButton(tr("Cancel"), this);
    m_Save->setMinimumWidth(60);
    m_Cancel->setMinimumWidth(60);
    m_Replace->setEnabled(false);
    grid->addWidget(m_Save, 4, 1, Qt::AlignRight);
    grid->addWidget(m_Replace, 4, 2, Qt::AlignCenter);
    grid->addWidget(m_Cancel, 4, 3, Qt::AlignLeft);

    // Runs once the widgets it touches exist, to set the first state of the buttons. The
    // connections follow it, so filling the combo boxes above triggers no slots.
    UpdatePreview();
    connect(m_CategoryBox, &QComboBox::currentTextChanged, this, &CoreSelectionDialog::CategoryChanged);
    connect(m_NameBox, &QComboBox::currentTextChanged, this, &CoreSelectionDialog::UpdatePreview);
    connect(m_Cancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(m_Save, &QPushButton::clicked, this, &CoreSelectionDialog::SaveFragment);
    connect(m_Replace, &QPushButton::clicked, this, &CoreSelectionDialog::ReplaceFragment);
}

QString CoreSelectionDialog::categoryText() const
{
    return m_CategoryBox->currentText();
}

QString CoreSelectionDialog::nameText() const
{
    return m_NameBox->currentText();
}

bool CoreSelectionDialog::saveDisabledLayers() const
{
    return m_SaveDisabled->isChecked();
}

// Keeps exactly one of Save and Replace enabled. An empty object from the library counts as
// "nothing stored", so overwriting always goes through Replace and its question.
void CoreSelectionDialog::UpdatePreview()
{
    const QJsonObject stored = FilamentLibrary::instance()->coreSample(categoryText(), nameText());
    if (stored.isEmpty()) {
        m_Replace->setEnabled(false);
        m_Save->setEnabled(true);
        m_StoredLabel->setPixmap(QPixmap());
        m_StoredLabel->setText(tr("No Fragment"));
    } else {
        const QPixmap thumbnail = decodeFragmentThumbnail(stored.value(QLatin1String("thumbnail")).toString());
        // A stored fragment with a missing or undecodable thumbnail leaves the label blank, yet
        // can still be replaced.
        m_StoredLabel->setPixmap(
            thumbnail.isNull() ? QPixmap() : thumbnail.scaled(m_Preview->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
        m_Replace->setEnabled(true);
        m_Save->setEnabled(false);
    }
    m_StoredLabel->update();
}

// Refills the name list for a new category. The category box is editable, so this also runs while
// the user is typing, with texts that are no category yet.
void CoreSelectionDialog::CategoryChanged(const QString &text)
{
    const QString name = nameText();
    // While the category is unknown and the name is the user's own, both the name box and the
    // buttons stay as they are.
    if (!m_Categories.contains(text) && !m_Names.contains(name))
        return;
    QStringList names = FilamentLibrary::instance()->coreSampleNames(text);
    // A name missing from the old list was typed by the user and is carried over. With old names A
    // and B, typing C and then choosing a category that holds D gives C, D with C shown; with A
    // selected, only D remains. m_Names must therefore still be the old list here.
    if (!m_Names.contains(name))
        names.prepend(name);
    m_Names = names;
    // Clearing and refilling would each emit currentTextChanged and look up passing texts.
    // Blocking them leaves the single UpdatePreview() below.
    const QSignalBlocker blocker(m_NameBox);
    m_NameBox->clear();
    m_NameBox->addItems(m_Names);
    m_NameBox->setCurrentIndex(m_Names.isEmpty() ? -1 : 0);
    UpdatePreview();
}

void CoreSelectionDialog::SaveFragment()
{
    qDebug() << "Saving Core Fragment";
    const QPixmap picture = m_Preview->grab();
    qDebug() << "Got Thumbnail";
    // On a high-density screen grab() returns more pixels than the widget's size, for example 160
    // x 120 for 80 x 60. Scaling back makes the stored thumbnail independent of the screen.
    const QImage image =
        picture.toImage().scaled(m_Preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    qDebug() << "Create Image for Storage";
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    qDebug() << "Saving Image to Buffer";
    const QString encoded = QString::fromLatin1(bytes.toBase64());
    qDebug() << "Converted to Base64";
    // Starts from the untouched selection, which still carries the "slider_id" values that
    // completeFragment() needs.
    fragment = m_Selection;
    qDebug() << "Duplicated JSON";
    fragment.insert(QStringLiteral("thumbnail"), encoded);
    qDebug() << "Modified JSON";
    // Comes last, because a result of 1 tells the caller that fragment is filled.
    done(1);
}

void CoreSelectionDialog::ReplaceFragment()
{
    // No is the default button, so pressing Enter by habit doesn't overwrite.
    const auto answer = QMessageBox::warning(this, tr("Replace Core Fragment?"),
                                             tr("Are you certain you want to overwrite the existing fragment?"),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        SaveFragment();
}

// Works on a copy and leaves fragment unchanged. It is meaningful only after SaveFragment() has
// run, as fragment is empty until then.
QJsonObject CoreSelectionDialog::completeFragment(const std::function<FilamentDefPtr(const QUuid &)> &filamentOf) const
{
    QJsonObject result = fragment;
    QJsonArray sliders = result.value(QLatin1String("sliders")).toArray();
    for (int i = 0; i < sliders.size(); ++i) {
        QJsonObject entry = sliders[i].toObject();
        // Read before the key is removed. When filamentOf is empty or finds nothing, the id is
        // still dropped and no "filamentDef" is added.
        const QUuid sliderId = QUuid::fromString(entry.value(QLatin1String("slider_id")).toString());
        entry.remove(QStringLiteral("slider_id"));
        if (FilamentDefPtr filament = filamentOf ? filamentOf(sliderId) : FilamentDefPtr())
            entry.insert(QStringLiteral("filamentDef"), filament->toJson(false));
        // Array elements are read out as copies, so the changed entry has to be written back.
        sliders[i] = entry;
    }
    qDebug() << "filamentDefs Written";
    result.insert(QStringLiteral("sliders"), sliders);
    result.insert(QStringLiteral("name"), nameText());
    result.insert(QStringLiteral("category"), categoryText());
    if (!saveDisabledLayers()) {
        // The total must be cut before the loop below empties the lists. Only the first slider's
        // last offset counts, which relies on the deepest layer being listed last: 12 layers with
        // offsets -1, -2, -3 become 12 - 3 = 9.
        const QJsonArray lowest =
            sliders.isEmpty() ? QJsonArray()
                              : sliders.first().toObject().value(QLatin1String("disabled_layer_offsets")).toArray();
        qDebug() << "FirstSlider: " << (sliders.isEmpty() ? QJsonObject() : sliders.first().toObject())
                 << " DLO Array: " << lowest;
        if (!lowest.isEmpty())
            result.insert(QStringLiteral("total_layers"),
                          result.value(QLatin1String("total_layers")).toInt() + lowest.last().toInt());
        for (int i = 0; i < sliders.size(); ++i) {
            QJsonObject entry = sliders[i].toObject();
            entry.insert(QStringLiteral("disabled_layer_offsets"), QJsonArray());
            sliders[i] = entry;
        }
        // The array inserted earlier was a copy that still has the disabled offsets, so the
        // emptied one replaces it.
        result.insert(QStringLiteral("sliders"), sliders);
    }
    return result;
}
