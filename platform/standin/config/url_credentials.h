// Credentials written into a URL ("https://user:password@host"): found, and
// kept out of every text that shows the URL.
#ifndef KSCDP_PLATFORM_STANDIN_CONFIG_URL_CREDENTIALS_H_
#define KSCDP_PLATFORM_STANDIN_CONFIG_URL_CREDENTIALS_H_

#include <string>

namespace standin {

// Whether `url` carries a user (and perhaps a password) before its host.
bool hasUrlCredentials(const std::string& url);

// `url` as logs and reports show it: a password replaced by "***"
// ("https://u:***@host/path"), a user name alone kept, anything else
// unchanged. Text that is not a URL at all is treated as one without a
// scheme, so that a mistyped setting is shown without its password too.
std::string urlWithoutPassword(const std::string& url);

}  // namespace standin

#endif  // KSCDP_PLATFORM_STANDIN_CONFIG_URL_CREDENTIALS_H_
