#pragma once
// The errors of the updater component, one kind for each failure it can meet, and the one table
// that turns them into the four reasons the page knows. Pure; any thread.

#include <string>

#include "vq/desktop/update/update_state.h"

namespace vq::update {

enum class UpdaterErrorKind {
  kNoEndpoint = 1,      // no release-manifest endpoint configured
  kIo,                  // a file or socket failure of the system while a release is fetched
  kSemver,              // a version text that is not a semantic version
  kManifestShape,       // the manifest is not JSON or not of the manifest's shape
  kNoManifest,          // no valid manifest could be fetched
  kUrl,                 // an address that is not a URL
  kHttp,                // connection, time-out, redirect, error status or body read
  kNoPlatform,          // the manifest has no entry for this platform
  kMinisign,            // bad encoding, mismatch, another key, unsupported algorithm
  kSignatureBase64,     // the signature is not base64
  kSignatureText,       // the decoded signature is not text
  kTempDir,             // a temporary folder could not be made
  kInsecureEndpoint,    // the manifest endpoint is not https
  kSignedOtherVersion,  // the signature names another version
  kSignedNoVersion,     // the signature names no version
  kInstall,             // the verified installer could not be written or started (a full or noexec disk)
  kShell,               // any error of the application shell
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::kShell;
  std::string message;
};

UpdateFailReason fail_reason_of(const UpdaterError& error);
UpdateFailReason fail_reason_of(UpdaterErrorKind kind);

}  // namespace vq::update
