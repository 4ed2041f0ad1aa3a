#pragma once

#include "filaments/FilamentDef.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QMimeData;
class QVBoxLayout;
class RelaxedDoubleSpinBox;
class TagEditWidget;

// The link glyph of a filament row; as wide as the glyph in its font.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
};

// The rounded frame around a library row. It paints its own border and
// fill: a style sheet per row would restyle every widget of every row, which
// dominated filling and re-theming a library of a thousand filaments.
class RowFrame : public QFrame
{
    Q_OBJECT
public:
    struct Look
    {
        QColor border;
        QColor background; // invalid: no fill
        QColor text;       // invalid: the palette's own text colour
        bool operator==(const Look& other) const
        {
            return border == other.border && background == other.background && text == other.text;
        }
    };
    explicit RowFrame(QWidget* parent = nullptr);
    void setLook(const Look& look);
    const Look& look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};

// Fades a widget (opacity 0.4) or takes the fading away again.
void setDimmed(QWidget* widget, bool dim);

// One filament record as a row: the compact framed library layout of the
// library tree, or the captioned edit layout of the filament dialog. Edits go
// straight into the shared record and are announced by signal.
class FilamentRow : public QWidget
{
    Q_OBJECT
public:
    explicit FilamentRow(bool editLayout, QWidget* parent = nullptr);

    FilamentDefPtr filament() const { return m_filament; }
    void setFilament(FilamentDefPtr filament, bool enableTD);
    void setColor(const QColor& colour);
    void setFontParams(float adjustment, bool bold);
    void setHighlight(bool favorite, bool inProject);
    void markNotInLibrary(bool notInLibrary);
    void setLabelsVisible(bool show);
    bool matchesFilter(const QString& text) const;
    void commitPendingTags();
    void editExistingFilament();
    void setTDValue(double value);
    // Library layout: fits the row's height to its brand label's font.
    void updateRowHeight();

    bool isEditLayout() const { return m_editLayout; }
    bool restylePending = false;
    QColor highlightColor() const { return m_highlight; }

    // The drag's MIME data: the record's braced uuid as "text/uuid".
    static QMimeData* makeDragMimeData(const FilamentDefPtr& filament);
    // Runs a started drag; by default QDrag::exec. Tests put their own here
    // because a real drag blocks until the pointer is released.
    static std::function<void(QMimeData*, const QPixmap&)>& dragRunner();

    QPixmap makeSwatchPixmap(QSize size, bool plain, bool showTD, bool secondary) const;

    // Child widgets, for the tree and the dialog that embed rows.
    QLineEdit* typeEdit() const { return m_typeEdit; }
    QLabel* swatch() const { return m_swatch; }
    QWidget* brandWidget() const { return m_brand; }
    QWidget* nameWidget() const { return m_name; }
    QLabel* nameCaption() const { return m_nameCaption; }
    LinkLabel* linkLabel() const { return m_link; }
    QCheckBox* ownedBox() const { return m_owned; }
    RelaxedDoubleSpinBox* tdEditor() const { return m_td; }
    QLabel* tdCaption() const { return m_tdCaption; }
    TagEditWidget* tagEditor() const;
    QComboBox* secondaryTypeBox() const { return m_secondaryType; }
    QLabel* secondarySwatch() const { return m_secondarySwatch; }
    RelaxedDoubleSpinBox* secondaryStrengthEditor() const { return m_secondaryStrength; }
    RowFrame* gridHost() const { return m_gridHost; }
    QFont swatchFont() const { return m_swatchFont; }

signals:
    void FilamentOwnershipChanged();
    void FilamentChanged(FilamentDefPtr filament);
    void FilamentDuplicated(FilamentDefPtr filament, bool select);
    void FilamentDeleted(FilamentDefPtr filament);
    void FilamentTypeChanged(FilamentDefPtr filament);
    void FilamentSort(QString key);
    void SetSortColor(QColor colour);
    void FilamentColorChanged(QColor original, QColor update);
    void FavoriteToggled(FilamentDefPtr filament);
    void LaunchTDDialog();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void TransmissivityChanged(double value);
    void BrandChanged();
    void ColorNameChanged();
    void OwnedStatusChanged(int state);
    void TypeChanged();
    void SecondaryTypeChanged(int index);
    void SecondaryStrengthChanged(float value);

private:
    enum class Which { Main, Secondary };

    void buildLibraryLayout();
    void buildEditLayout();
    void chooseColor(Which which);
    void showContextMenu(const QPoint& globalPos);
    void openLink(bool warnOnFailure);
    void paintMainSwatch(int side, bool showTD);
    void paintSecondarySwatch();
    void refreshLibraryTexts();
    bool isOver(QWidget* widget, const QPoint& pos) const;

    FilamentDefPtr m_filament;
    const bool m_editLayout;

    QVBoxLayout* m_vertical = nullptr;
    QHBoxLayout* m_mainLine = nullptr;
    QLabel* m_typeCaption = nullptr;
    QLineEdit* m_typeEdit = nullptr;
    QLabel* m_swatchCaption = nullptr;
    QLabel* m_swatch = nullptr;
    QLabel* m_brandCaption = nullptr;
    QWidget* m_brand = nullptr;
    QLabel* m_nameCaption = nullptr;
    QWidget* m_name = nullptr;
    QLabel* m_ownedCaption = nullptr;
    LinkLabel* m_link = nullptr;
    QCheckBox* m_owned = nullptr;
    QLabel* m_tdCaption = nullptr;
    RelaxedDoubleSpinBox* m_td = nullptr;
    QPointer<TagEditWidget> m_tagEditor;
    QLabel* m_secondaryCaption = nullptr;
    QComboBox* m_secondaryType = nullptr;
    QLabel* m_secondarySwatch = nullptr;
    RelaxedDoubleSpinBox* m_secondaryStrength = nullptr;
    RowFrame* m_gridHost = nullptr;
    QGridLayout* m_grid = nullptr;

    QPointF m_dragStart;
    QColor m_highlight;
    QFont m_swatchFont;

    // What setFontParams built the library row from, as it left it.
    struct FontState
    {
        bool bold;
        QFont swatch, name, brand, link, owned;
        QString nameText, brandText, tdText;
        qint64 swatchPixmap;
        int height;
        bool operator==(const FontState& other) const = default;
    };
    FontState fontState(bool bold) const;
    std::optional<FontState> m_appliedFont;
};
