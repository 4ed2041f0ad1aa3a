// Signature trailers of plugin files, checked against fixture plugins signed
// at build time and against the certificates' fingerprints as openssl itself
// reports them.
#include "plugins/PluginSignature.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Checks plugin signatures on files whose right answer is known: the test program itself, fixture
// plugins, and copies that are damaged or signed again on purpose. A signed file is taken as
// payload, signature, a four-byte little-endian length and a closing magic, and split() and the
// damage rows depend on that order. Altered files are written to a temporary folder, so the
// fixtures stay as built. Expected fingerprints come from the openssl tool, which keeps them
// independent of the code under test.
class TestPluginSignature : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir temp;

    static QString fixture(const char* name) { return QStringLiteral(FILE_PLUGIN_DIR "/%1.so").arg(QLatin1String(name)); }

    // The SHA-1 fingerprint of a certificate, as the openssl tool gives it.
    static QString opensslFingerprint(const QString& certificate)
    {
        QProcess process;
        process.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), certificate,
                                                  QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                                  QStringLiteral("-sha1")});
        process.waitForFinished();
        const QString line = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
        // The tool prints a label, an equals sign and 20 hex pairs parted by colons. Taking what
        // follows the first equals sign and dropping the 19 colons turns 59 characters into 40. If
        // openssl cannot be started, the output is empty and so is the result.
        return line.section(QLatin1Char('='), 1).remove(QLatin1Char(':')).toUpper();
    }

    QString copyOf(const char* name, const QString& as)
    {
        const QString target = temp.filePath(as);
        // QFile::copy() does not overwrite, so a copy left under the same name has to go first.
        QFile::remove(target);
        QFile::copy(fixture(name), target);
        // The copy takes over the fixture's permissions; the owner needs write access for
        // writeAll() or the signing script to change it.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    static void writeAll(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // QVERIFY returns from the function it stands in, so this helper has to return void. The
        // caller goes on, with the failure already recorded.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The bytes before the trailer and the trailer itself.
    static QPair<QByteArray, QByteArray> split(const QByteArray& bytes)
    {
        // The fixed end of the trailer: the four length bytes, then the magic.
        const int tail = kSignatureMagicSize + 4;
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + bytes.size() - tail);
        // The input must carry a trailer, as the length is used unchecked. With a stored length of
        // 1500, the payload ends 1500 + 4 + kSignatureMagicSize bytes before the end of the file.
        const int payload = bytes.size() - tail - int(length);
        return {bytes.left(payload), bytes.mid(payload)};
    }

private slots:
    void ownProgramIsSigned()
    {
        const SignatureInfo own = ownSignatureInfo();
        QCOMPARE(int(own.status), int(SignedTrusted));
        QCOMPARE(own.thumbprint, opensslFingerprint(QStringLiteral(OWN_CERT)));
        QCOMPARE(own.signerName, QStringLiteral("Tintara Development"));
        QVERIFY(own.error.isEmpty());
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("error");
        // An unsigned file has an error text but no signer and no certificate, while the two
        // signed rows have no error, even where the signer is not trusted.
        QTest::newRow("unsigned") << "fp_plain" << int(Unsigned) << "" << "" << "File is not signed";
        QTest::newRow("own signer") << "fp_good" << int(SignedTrusted) << "Tintara Development" << OWN_CERT << "";
        QTest::newRow("foreign signer") << "fp_foreign" << int(SignedUntrusted) << "Foreign Plugin Works"
                                        << FOREIGN_CERT << "";
    }
    void outcomes()
    {
        QFETCH(QString, fixtureName);
        QFETCH(int, status);
        QFETCH(QString, signer);
        QFETCH(QString, certificate);
        QFETCH(QString, error);
        const SignatureInfo info = verifyFileSignature(fixture(fixtureName.toLatin1().constData()));
        QCOMPARE(int(info.status), status);
        QCOMPARE(info.signerName, signer);
        QCOMPARE(info.issuerName, signer); // self-signed
        QCOMPARE(info.error, error);
        // Without a certificate there is nothing to ask openssl about, so the thumbprint itself
        // must be empty.
        if (certificate.isEmpty()) {
            QVERIFY(info.thumbprint.isEmpty());
        } else {
            QCOMPARE(info.thumbprint, opensslFingerprint(certificate));
            // A SHA-1 digest has 20 bytes, which makes 40 hex digits.
            QCOMPARE(info.thumbprint.size(), 40);
            QCOMPARE(info.thumbprint, info.thumbprint.toUpper());
        }
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("errorStart");
        // In the first two rows the signature stays intact but belongs to other content, which
        // gives a digest mismatch. In the others the signature cannot be located, read or
        // verified, and the error carries a code.
        QTest::newRow("one byte changed") << "byte" << "Signature digest mismatch — file may be tampered";
        QTest::newRow("another file's trailer") << "trailer" << "Signature digest mismatch — file may be tampered";
        QTest::newRow("length beyond the file") << "length" << "Signature verification error: 0x";
        QTest::newRow("zero length") << "zero" << "Signature verification error: 0x";
        QTest::newRow("signature bytes changed") << "signature" << "Signature verification error: 0x";
        QTest::newRow("garbage instead of CMS") << "garbage" << "Signature verification error: 0x";
    }
    void damagedFiles()
    {
        QFETCH(QString, damage);
        QFETCH(QString, errorStart);
        const QString path = copyOf("fp_good", damage + QStringLiteral(".so"));
        QByteArray bytes = readAll(path);
        const auto [payload, trailer] = split(bytes);
        // Index of the length field, which is also one past the last signature byte; lengthAt - 5
        // is therefore the fifth byte from the signature's end.
        const int lengthAt = bytes.size() - kSignatureMagicSize - 4;
        if (damage == QLatin1String("byte")) {
            bytes[payload.size() / 2] = char(bytes[payload.size() / 2] ^ 0x01);
        } else if (damage == QLatin1String("trailer")) {
            // A complete, unaltered trailer behind a payload it was not made for.
            bytes = readAll(fixture("fp_plain")) + trailer;
        } else if (damage == QLatin1String("length")) {
            // Ten more than the whole file, so the signature would have to start before the first
            // byte.
            qToLittleEndian<quint32>(quint32(bytes.size() + 10), bytes.data() + lengthAt);
        } else if (damage == QLatin1String("zero")) {
            qToLittleEndian<quint32>(0, bytes.data() + lengthAt);
        } else if (damage == QLatin1String("signature")) {
            // The signature value is the last element of the DER.
            bytes[lengthAt - 5] = char(bytes[lengthAt - 5] ^ 0x40);
        } else if (damage == QLatin1String("garbage")) {
            // As long as the real signature, so the length and magic kept behind it still fit and
            // only the content is unreadable.
            QByteArray junk(trailer.size() - kSignatureMagicSize - 4, 'x');
            bytes = payload + junk + bytes.right(kSignatureMagicSize + 4);
        }
        writeAll(path, bytes);
        const SignatureInfo info = verifyFileSignature(path);
        QCOMPARE(int(info.status), int(InvalidSignature));
        QVERIFY2(info.error.startsWith(errorStart), qPrintable(info.error));
        // The code after 0x is written with eight digits, leading zeros included.
        if (errorStart.endsWith(QLatin1String("0x")))
            QCOMPARE(info.error.size(), errorStart.size() + 8);
    }

    void sameSignerIgnoresCase()
    {
        const SignatureInfo info = verifyFileSignature(fixture("fp_good"));
        SignatureInfo lower = info;
        lower.thumbprint = info.thumbprint.toLower();
        QVERIFY(info.sameSigner(lower));
        SignatureInfo empty;
        // Two missing thumbprints are equal as strings, yet must not count as the same signer;
        // otherwise unsigned files would match each other.
        QVERIFY(!empty.sameSigner(empty));
        QVERIFY(!info.sameSigner(verifyFileSignature(fixture("fp_foreign"))));
    }

    void signingAgainKeepsOneTrailer()
    {
        const QString path = copyOf("fp_foreign", QStringLiteral("resigned.so"));
        const QByteArray payload = split(readAll(path)).first;
        QProcess sign;
        sign.start(QStringLiteral(SIGN_SCRIPT), {QStringLiteral(OWN_KEY), QStringLiteral(OWN_CERT), path});
        QVERIFY(sign.waitForFinished());
        QCOMPARE(sign.exitCode(), 0);
        // Had the script added a second trailer behind the first, split() would remove just the
        // last one and this payload would be longer by the foreign trailer.
        QCOMPARE(split(readAll(path)).first, payload);
        QCOMPARE(int(verifyFileSignature(path).status), int(SignedTrusted));
        QVERIFY(signerCertificate(path) != nullptr);
        QVERIFY(signerCertificate(fixture("fp_plain")) == nullptr);
    }
};

// Starts a QCoreApplication instead of a GUI one, so the test needs no display.
QTEST_GUILESS_MAIN(TestPluginSignature)
#include "tst_pluginsignature.moc"
