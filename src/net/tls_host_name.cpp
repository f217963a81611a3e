/*
 * Cuts the port off a host text and sets the remaining name as what OpenSSL expects in the
 * certificate, matched as an address or as a DNS name.
 */
#include "net/tls_host_name.h"

#include <openssl/x509v3.h>

std::string TlsHostName(const BmStr& host) {
  std::string text(host.Text(), host.length);
  size_t colon = text.rfind(':');
  return colon == std::string::npos ? text : text.substr(0, colon);
}

bool IsIPv4HostName(const std::string& name) {
  uint32_t address = 0;
  return BmStr::FromText(name.c_str()).ParseIPv4(&address) == 0;
}

int SetExpectedHost(X509_VERIFY_PARAM* param, const std::string& name) {
  if (IsIPv4HostName(name)) return X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
}

int PassWrongCertDates(int ok, X509_STORE_CTX* context) {
  if (ok) return 1;
  int error = X509_STORE_CTX_get_error(context);
  if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
    // Returning 1 only lets the verification go on; without this reset the date fault would stay
    // behind as the final verify result.
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
  }
  return 0;
}
