/*
 * Maps the kind of an updater error to the broader reason shown to the user.
 */
#include "vq/desktop/update/updater_error.h"

namespace vq::update {

UpdateFailReason fail_reason_of(UpdaterErrorKind kind) {
  using K = UpdaterErrorKind;
  switch (kind) {
    // A missing or malformed manifest counts as offline, together with a failed transfer.
    case K::kIo:
    case K::kManifestShape:
    case K::kNoManifest:
    case K::kHttp:
      return UpdateFailReason::kOffline;
    case K::kSemver:
    case K::kUrl:
    case K::kNoPlatform:
    case K::kInsecureEndpoint:
      return UpdateFailReason::kInvalid;
    case K::kMinisign:
    case K::kSignatureBase64:
    case K::kSignatureText:
    case K::kSignedOtherVersion:
    case K::kSignedNoVersion:
      return UpdateFailReason::kSignature;
    // The download worked: the connection is not what failed.
    case K::kInstall:
    // Kinds without a case of their own, such as kTempDir and kShell, end here too.
    default:
      return UpdateFailReason::kOther;
  }
}

UpdateFailReason fail_reason_of(const UpdaterError& error) { return fail_reason_of(error.kind); }

}  // namespace vq::update
