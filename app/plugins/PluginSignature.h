#pragma once

#include <QString>

#include <memory>

typedef struct x509_st X509;

// Whether a plugin file carries a valid signature, and whether its signer is
// the program's own. A signed file ends with a trailer:
//   file bytes | DER CMS (detached, signer certificate inside) |
//   CMS length (4 bytes, little-endian) | kSignatureMagic
// The CMS is checked against the file bytes (digest and signature); no
// certificate chain is checked: only the signer's identity counts, and a
// signer is the program's own only when both signatures verified.
enum SignatureStatus : int
{
    SignedTrusted = 0,
    SignedUntrusted = 1,
    Unsigned = 2,
    InvalidSignature = 3,
};

struct SignatureInfo
{
    SignatureStatus status = Unsigned;
    QString signerName;
    QString issuerName;
    QString thumbprint; // SHA-1 of the signer's DER certificate, 40 upper-case hex digits
    QString error;

    // True when both thumbprints are non-empty and equal, ignoring case.
    bool sameSigner(const SignatureInfo& other) const;
};

inline constexpr char kSignatureMagic[] = "~Tintara file signature~\n";
inline constexpr int kSignatureMagicSize = int(sizeof(kSignatureMagic) - 1);

struct X509Deleter
{
    void operator()(X509* certificate) const;
};
using CertificatePtr = std::unique_ptr<X509, X509Deleter>;

SignatureInfo verifyFileSignature(const QString& path);
// The same facts about the running program's file: status 0 when its
// signature verified, 2 without one, 1 otherwise; never compared.
SignatureInfo ownSignatureInfo();
// The signer certificate of the file's trailer (not verified); null without one.
CertificatePtr signerCertificate(const QString& path);
// The 40-digit thumbprint, or empty.
QString certificateThumbprint(const X509* certificate);
