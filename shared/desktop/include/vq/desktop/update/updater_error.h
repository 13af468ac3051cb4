#pragma once
// The errors of the updater component, one kind each, and the one table that turns them into the
// four reasons the page knows. Pure; any thread.

#include <string>

#include "vq/desktop/update/update_state.h"

namespace vq::update {

enum class UpdaterErrorKind {
  kNoEndpoint = 1,      // no release-manifest endpoint configured
  kIo,                  // a file or socket failure of the system
  kSemver,              // a version text that is not a semantic version
  kManifestShape,       // the manifest is not JSON or not of the manifest's shape
  kNoManifest,          // no valid manifest could be fetched
  kArchitecture,        // unsupported processor architecture
  kOperatingSystem,     // unsupported operating system
  kExtractPath,         // the update package's extraction path is unknown
  kUrl,                 // an address that is not a URL
  kHttp,                // connection, time-out, redirect, error status or body read
  kNoPlatform,          // the manifest has no entry for this platform
  kNoFallbackPlatform,  // nor any of the fallback entries
  kNetworkMessage,      // a network failure reported as a message
  kMinisign,            // bad encoding, mismatch, another key, unsupported algorithm
  kSignatureBase64,     // the signature is not base64
  kSignatureText,       // the decoded signature is not text
  kTempVolume,          // the temporary folder is on another volume
  kRestore,             // the install and its rollback failed
  kExecutableMissing,   // no program in the update archive
  kTempDir,             // a temporary folder could not be made
  kElevation,           // elevation refused or failed
  kSystemPackage,       // a system package could not be installed
  kPackage,             // a package could not be installed
  kExecutableFormat,    // the update program has an invalid format
  kHttpBuild,           // a request could not be built
  kHeaderValue,         // an invalid header value
  kHeaderName,          // an invalid header name
  kDate,                // a date could not be formatted
  kInsecureEndpoint,    // the manifest endpoint is not https
  kSignedOtherVersion,  // the signature names another version
  kSignedNoVersion,     // the signature names no version
  kShell,               // any error of the application shell
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::kShell;
  std::string message;
};

UpdateFailReason fail_reason_of(const UpdaterError& error);
UpdateFailReason fail_reason_of(UpdaterErrorKind kind);

}  // namespace vq::update
