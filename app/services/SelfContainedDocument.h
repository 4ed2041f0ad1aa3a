#pragma once

#include <QTextDocument>

// A text document for HTML that comes from elsewhere (a server's release
// notes): it shows only resources the program added itself with
// addResource() or compiled in ("qrc:"), and loads nothing the HTML names,
// so no local file, data address or network resource is ever read for it.
class SelfContainedDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit SelfContainedDocument(QObject *parent = nullptr);

    // How many resources the HTML named that were not loaded.
    int refusedResources() const { return m_refused; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    int m_refused = 0;
};
