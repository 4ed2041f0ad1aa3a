#pragma once

#include <QMainWindow>
#include <QStringList>

#include "vectorama_tool/TexturedSvg.h"

#include <functional>
#include <memory>

class LoopListPanel;
class PropertyPanel;
class QDockWidget;
class QMenu;
class QProgressBar;
class QTimer;
class SVGCanvasView;
class SVGDocument;
class TexturePanel;
class TextureMappingManager;

// The texturing tool's window: the canvas in the middle, the loop list on
// the left, the texture library and the placement panel on the right; the
// commands that apply, place and remove textures, and open and save
// drawings with their textures embedded.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // What the window shows, for tests and tools.
    SVGCanvasView *canvasView() const { return canvas; }
    LoopListPanel *loopListPanel() const { return loopList; }
    TexturePanel *texturePanel() const { return textures; }
    PropertyPanel *propertyPanel() const { return properties; }
    TextureMappingManager *mappingManager() const { return mappings; }
    std::shared_ptr<SVGDocument> currentDocument() const { return document; }
    QString currentFilePath() const { return m_currentFilePath; }
    QString lastSVGDirectory() const { return m_lastSVGDirectory; }
    bool isModified() const { return modified; }
    bool saveInPlaceAllowed() const { return m_saveInPlaceAllowed; }
    QMenu *recentFilesMenu() const { return recentMenu; }

    void loadSVGFile(const QString &path);

signals:
    // A save's end: the file written (and the drawing marked saved) or not.
    void saveFinished(const QString &path, bool ok);

public slots:
    void openSVG();
    bool saveSVG();
    bool saveAsSVG();
    void clearRecentFiles();
    void onCanvasSelectionChanged(const QStringList &ids);
    void onLoopListSelectionChanged(const QStringList &ids);
    void onApplyTexture();
    void onRemoveTexture();
    void onTextureTransformChanged(const QString &loopId);
    void onPropertyChanged(const QString &loopId);
    void onFileDropped(const QString &filePath);
    void onTextureDroppedOnLoop(const QString &loopId, const QString &texturePath);
    void onFitToLoop(const QStringList &loopIds);
    void onFillLoop(const QStringList &loopIds);
    void onResetTransform(const QStringList &loopIds);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The close itself: asks about unsaved changes, then closes.
    void closeNow(QCloseEvent *event);
    void buildMenus();
    void removeTextures(const QStringList &loopIds);
    void scaleToLoops(const QStringList &loopIds, bool cover);
    bool exportTexturedSVG(const QString &outputPath);
    // Before a save over the file: whether it is still as opened or last
    // saved, or the user agrees to replace another program's changes.
    bool mayOverwriteFile();
    TexturedSvg::WriteResult writeOnPool(const QString &outputPath);
    void finishSave(const QString &path);
    // Show what a read brought back; the first gives the number of saved
    // textures that could not be brought back.
    int reconstructTextureMappings(const TexturedSvg::Recovery &recovery);
    void extractEmbeddedImages(const TexturedSvg::Recovery &recovery);
    // Runs a command now, or once the work under way has ended; one that
    // supersedes (an open) stops a read or drawing of a file under way.
    void runCommand(std::function<void()> command, bool supersedes = false);
    void openRecentPath(const QString &path);
    void buildDrawingIndicator();
    void addToRecentFiles(const QString &path);
    void updateRecentFilesMenu();
    void updateWindowTitle();
    void loadSettings();
    void saveSettings();
    void setModified(bool on);
    void documentChanged();
    void scheduleRebuild(bool loopListToo);
    // Asks before unsaved changes would be lost; false keeps them (the user
    // cancelled, or the save they asked for did not happen).
    bool maySetDocumentAside(const QString &question);

    SVGCanvasView *canvas = nullptr;
    LoopListPanel *loopList = nullptr;
    TexturePanel *textures = nullptr;
    PropertyPanel *properties = nullptr;
    QDockWidget *loopsDock = nullptr;
    QDockWidget *texturesDock = nullptr;
    QDockWidget *propertiesDock = nullptr;
    std::shared_ptr<SVGDocument> document;
    TextureMappingManager *mappings = nullptr;
    QString m_currentFilePath;
    // The file's bytes as opened, then as the last save wrote them: saves
    // rebuild these, so a file moved, deleted or changed by another program
    // meanwhile neither blocks a save nor puts textures on other shapes.
    QByteArray m_sourceBytes;
    QString m_lastSVGDirectory;
    QMenu *recentMenu = nullptr;
    bool modified = false;
    bool m_saveInPlaceAllowed = false;
    bool rebuildPending = false;
    // Set while a close held for the work under way runs.
    bool closingAsCommand = false;
    bool listRebuildPending = false;
    QList<TexturedSvg::Unsaved> lastUnsaved;
    QProgressBar *saveProgress = nullptr;
    // Shown while the canvas draws a picture that takes a while.
    QWidget *drawingIndicator = nullptr;
    QTimer *drawingIndicatorDelay = nullptr;
};
