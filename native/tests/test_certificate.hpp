// A fresh self-signed certificate for 127.0.0.1 that only the test trusts:
// the key and certificate for a loopback TLS server, and the certificate
// written as a PEM file for the client's trust.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace kelvara::testing {

// Hands the new key and certificate to the caller through the references; the caller owns both and
// frees them. Throws std::runtime_error if signing or opening the PEM file fails.
inline std::filesystem::path make_loopback_certificate(const std::filesystem::path& dir, EVP_PKEY*& key,
                                                       X509*& cert) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, so a small clock difference does not matter, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject, together with signing by its own key, makes it self-signed. The
    // name belongs to the certificate and is not freed here.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // Clients match a numeric address against the IP entry, a host name against the DNS one.
    // CA:TRUE lets the same certificate act as the trust root.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:download.localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        // Adds a copy at the end (-1), so the extension made here is still ours to free.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (key == nullptr || X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("certificate");
    const std::filesystem::path ca_file = dir / "test-ca.pem";
    std::FILE* f = std::fopen(ca_file.c_str(), "we");
    if (f == nullptr) throw std::runtime_error("ca file");
    PEM_write_X509(f, cert);
    std::fclose(f);
    return ca_file;
}

}  // namespace kelvara::testing
