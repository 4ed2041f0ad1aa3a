/*
 * Splits a file into its content and a CMS trailer, checks the one against the other and reports a
 * status with the signer's names and thumbprint. readTrailer does the file access and hands both
 * byte ranges to verifyTrailer, which gives back a counted reference to the signer's certificate.
 * checkFile joins the two and rates a verified file no higher than SignedUntrusted;
 * ownSignatureInfo and verifyFileSignature then decide whether it becomes SignedTrusted.
 * signerCertificate takes a shorter path that reads the certificate without verifying anything.
 */
#include "plugins/PluginSignature.h"

#include <docshelf/PlainFile.h>

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace {

struct CmsDeleter
{
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
struct BioDeleter
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The largest signature trailer accepted; a CMS with one certificate is a
// few kilobytes.
constexpr qint64 kMaxSignatureSize = 1 << 20;

// The last OpenSSL error of this thread, or the given code when OpenSSL
// recorded none; the queue is left empty for the next check.
unsigned long takeOpenSslError(unsigned long fallback)
{
    // ERR_get_error removes and returns the oldest entry, so the loop ends with the newest one in
    // `code`: with A and then B queued, B is reported.
    unsigned long code = 0;
    while (const unsigned long next = ERR_get_error())
        code = next;
    return code ? code : fallback;
}

QString errorCodeText(unsigned long code)
{
    // Cut to 32 bits and padded with zeros to eight digits, so code 0x2e reads 0x0000002e.
    return QStringLiteral("Signature verification error: 0x%1").arg(qulonglong(code & 0xffffffffUL), 8, 16, QLatin1Char('0'));
}

// None also covers a file that cannot be opened. Damaged means that the magic was found but the
// length or the reads do not fit. The two byte ranges are complete only with Present.
enum class TrailerState { None, Damaged, Present };

struct Trailer
{
    TrailerState state = TrailerState::None;
    QByteArray content; // the signed file bytes
    QByteArray der;     // the CMS
};

// Reads from the end: the magic, the four length bytes in front of it, then the two ranges before
// those. Each return before the magic has matched leaves the state at None, so a plain file counts
// as unsigned, not as damaged.
Trailer readTrailer(const QString& path)
{
    Trailer trailer;
    QFile file;
    if (!PlainFile::open(file, path).ok())
        return trailer;
    const qint64 size = file.size();
    if (size < kSignatureMagicSize + 4)
        return trailer;
    if (!file.seek(size - kSignatureMagicSize - 4))
        return trailer;
    const QByteArray tail = file.read(kSignatureMagicSize + 4);
    if (tail.size() != kSignatureMagicSize + 4 || tail.mid(4) != QByteArray(kSignatureMagic, kSignatureMagicSize))
        return trailer;
    const quint32 length = qFromLittleEndian<quint32>(tail.constData());
    // What is left for content and CMS together. The magic has 25 bytes, so a file of 10029 bytes
    // has 10000 available; a length of 2000 then gives 8000 bytes of content and 2000 of CMS.
    const qint64 available = size - kSignatureMagicSize - 4;
    // The length field is outside input: it must fit inside the file.
    if (length == 0 || qint64(length) > available || qint64(length) > kMaxSignatureSize) {
        trailer.state = TrailerState::Damaged;
        return trailer;
    }
    // The two reads run on from each other, so content must be read before the CMS.
    file.seek(0);
    trailer.content = file.read(available - length);
    trailer.der = file.read(length);
    // A short read, for instance because the file shrank after its size was taken, must not pass
    // as a complete trailer.
    trailer.state = (trailer.der.size() == qint64(length) && trailer.content.size() == available - length)
                        ? TrailerState::Present
                        : TrailerState::Damaged;
    return trailer;
}

QString nameEntry(const X509_NAME* name, int nid)
{
    // The -1 starts the search before the first entry, so the first entry of this kind is used
    // when a name holds several.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    // ASN1_STRING_to_UTF8 allocated the buffer; the QString holds its own copy by now.
    OPENSSL_free(utf8);
    return text;
}

// A simple display name: the common name first, then the organisation,
// the unit, the mail address.
QString simpleDisplayName(const X509_NAME* name)
{
    if (!name)
        return {};
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName, NID_pkcs9_emailAddress}) {
        const QString text = nameEntry(name, nid);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

void fillSigner(SignatureInfo& info, const X509* certificate)
{
    if (!certificate)
        return;
    info.signerName = simpleDisplayName(X509_get_subject_name(certificate));
    info.issuerName = simpleDisplayName(X509_get_issuer_name(certificate));
    info.thumbprint = certificateThumbprint(certificate);
}

CmsPtr parseCms(const QByteArray& der)
{
    // d2i_CMS_ContentInfo moves the pointer it is given, hence a separate cursor.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size())));
    // Parsed data of another CMS type is dropped as well. That need not record an OpenSSL error,
    // which is why verifyTrailer supplies a fallback code of its own.
    if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        cms.reset();
    return cms;
}

// The first signer's certificate inside the CMS (owned by the CMS).
X509* firstSignerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo** signerOut)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1)
        return nullptr;
    // Matches the certificates carried in the CMS to their signers.
    CMS_set1_signers_certs(cms, nullptr, 0);
    // Only the first signer is looked at. The certificate stays null when none of the carried ones
    // matches it.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    if (signerOut)
        *signerOut = signer;
    return certificate;
}

// Checks the file bytes against the CMS. Returns true when both the digest
// and the signature verify; otherwise fills the failing outcome.
bool verifyTrailer(const Trailer& trailer, SignatureInfo& info, X509** signerCertificateOut)
{
    // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the
    // reason for this failure.
    ERR_clear_error();
    CmsPtr cms = parseCms(trailer.der);
    if (!cms) {
        info.status = InvalidSignature;
        info.error = errorCodeText(takeOpenSslError(ERR_PACK(ERR_LIB_CMS, 0, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA)));
        return false;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo* signer = nullptr;
    X509* certificate = firstSignerCertificate(cms.get(), &signer);
    // More than one signer is refused too, because the steps below examine only the first.
    if (!certificate || sk_CMS_SignerInfo_num(signers) != 1) {
        info.status = InvalidSignature;
        info.error = errorCodeText(takeOpenSslError(ERR_PACK(ERR_LIB_CMS, 0, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND)));
        return false;
    }

    // The signature over the signed attributes first: a failure there is a
    // bad or forged signature, not a changed file.
    if (CMS_signed_get_attr_count(signer) <= 0 || CMS_SignerInfo_verify(signer) != 1) {
        // Also reached when the signer has no signed attributes: the digest compared below is one
        // of them.
        info.status = InvalidSignature;
        info.error = errorCodeText(takeOpenSslError(ERR_PACK(ERR_LIB_CMS, 0, CMS_R_VERIFICATION_FAILURE)));
        return false;
    }

    // Then the file bytes against the signed digest.
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    const ASN1_OBJECT* digestObject = nullptr;
    if (digestAlgorithm)
        X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
    const EVP_MD* digest = digestObject ? EVP_get_digestbyobj(digestObject) : nullptr;
    // The -3 accepts the attribute only if it occurs once and has a single value; otherwise the
    // result is null and there is no choice between several digests.
    const ASN1_OCTET_STRING* signedDigest = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (!digest || !signedDigest) {
        info.status = InvalidSignature;
        info.error = errorCodeText(takeOpenSslError(ERR_PACK(ERR_LIB_CMS, 0, CMS_R_NO_MSGSIGDIGEST)));
        return false;
    }
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int computedLength = 0;
    if (EVP_Digest(trailer.content.constData(), size_t(trailer.content.size()), computed, &computedLength, digest,
                   nullptr)
        != 1) {
        info.status = InvalidSignature;
        info.error = errorCodeText(takeOpenSslError(ERR_PACK(ERR_LIB_EVP, 0, ERR_R_EVP_LIB)));
        return false;
    }
    // The lengths are compared first, so that memcmp never reads past the end of the signed
    // digest.
    if (int(computedLength) != ASN1_STRING_length(signedDigest)
        || memcmp(computed, ASN1_STRING_get0_data(signedDigest), computedLength) != 0) {
        info.status = InvalidSignature;
        info.error = QStringLiteral("Signature digest mismatch — file may be tampered");
        return false;
    }

    // The whole message once more through OpenSSL's own verification (no
    // chain: only the signer's identity decides).
    BioPtr content(BIO_new_mem_buf(trailer.content.constData(), int(trailer.content.size())));
    // CMS_BINARY keeps the content from being translated as text, CMS_DETACHED marks it as
    // supplied from outside the CMS, and CMS_NO_SIGNER_CERT_VERIFY is needed because no
    // certificate store is passed.
    if (!content
        || CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                      CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_DETACHED)
               != 1) {
        info.status = InvalidSignature;
        info.error = errorCodeText(takeOpenSslError(ERR_PACK(ERR_LIB_CMS, 0, CMS_R_VERIFICATION_FAILURE)));
        return false;
    }
    if (signerCertificateOut) {
        // The CMS releases its own reference when this function returns, so the caller gets one
        // more and must free it.
        X509_up_ref(certificate);
        *signerCertificateOut = certificate;
    }
    return true;
}

// Verifies and, when verified, fills names and thumbprint.
SignatureInfo checkFile(const QString& path, bool* verified)
{
    SignatureInfo info;
    *verified = false;
    const Trailer trailer = readTrailer(path);
    if (trailer.state == TrailerState::None) {
        info.status = Unsigned;
        info.error = QStringLiteral("File is not signed");
        return info;
    }
    if (trailer.state == TrailerState::Damaged) {
        info.status = InvalidSignature;
        // No OpenSSL call has failed at this point, so the code is a fixed one and the error queue
        // is not consulted.
        info.error = errorCodeText(ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG));
        return info;
    }
    // Set only when verifyTrailer returns true, so the early return has nothing to free.
    X509* certificate = nullptr;
    if (!verifyTrailer(trailer, info, &certificate))
        return info;
    *verified = true;
    info.status = SignedUntrusted;
    fillSigner(info, certificate);
    X509_free(certificate);
    return info;
}

} // namespace

void X509Deleter::operator()(X509* certificate) const
{
    X509_free(certificate);
}

bool SignatureInfo::sameSigner(const SignatureInfo& other) const
{
    // Two files without a signer both have empty thumbprints; without these tests they would count
    // as the same signer.
    return !thumbprint.isEmpty() && !other.thumbprint.isEmpty()
           && thumbprint.compare(other.thumbprint, Qt::CaseInsensitive) == 0;
}

QString certificateThumbprint(const X509* certificate)
{
    if (!certificate)
        return {};
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, hence 40 hex digits; any failure gives an empty text, which sameSigner
    // never matches.
    if (X509_digest(certificate, EVP_sha1(), hash, &length) != 1 || length != 20)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), int(length)).toHex()).toUpper();
}

CertificatePtr signerCertificate(const QString& path)
{
    const Trailer trailer = readTrailer(path);
    if (trailer.state != TrailerState::Present)
        return nullptr;
    CmsPtr cms = parseCms(trailer.der);
    // A failed parse may leave entries in the error queue, and this path does not report them.
    ERR_clear_error();
    if (!cms)
        return nullptr;
    X509* certificate = firstSignerCertificate(cms.get(), nullptr);
    if (!certificate)
        return nullptr;
    // The CMS is freed on return, so the certificate needs a reference of its own to outlive it.
    X509_up_ref(certificate);
    return CertificatePtr(certificate);
}

SignatureInfo ownSignatureInfo()
{
    bool verified = false;
    SignatureInfo info = checkFile(QCoreApplication::applicationFilePath(), &verified);
    // An invalid signature is folded into SignedUntrusted here, so callers see only three of the
    // four statuses, and the error text is dropped with it.
    const SignatureStatus status = verified ? SignedTrusted : (info.status == Unsigned ? Unsigned : SignedUntrusted);
    info.status = status;
    info.error.clear();
    return info;
}

SignatureInfo verifyFileSignature(const QString& path)
{
    bool verified = false;
    // Its result stands as it is unless the signature verified; a verified one arrives as
    // SignedUntrusted and can only be raised below.
    SignatureInfo info = checkFile(path, &verified);
    if (!verified)
        return info;
    // Trusted only when the program's own signature verified as well and
    // both signers are one certificate.
    const SignatureInfo own = ownSignatureInfo();
    if (own.status == SignedTrusted && info.sameSigner(own))
        info.status = SignedTrusted;
    return info;
}
