/*
 * Decides whether a manifest may be installed. Its SHA-256 names the signature to fetch, the
 * signature is verified over the exact manifest bytes, and the version is then compared with the
 * highest one recorded on disk. checkManifestTrust takes these steps in that order and does not
 * write the record; recordAcceptedRelease raises it. Every result other than Trusted comes with an
 * error text.
 */
#include "update/local/manifest_trust.h"

#include "base/ecdsa.h"
#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/release_signature.h"
#include "formats/release_state.h"
#include "kv_release_key.h"
#include "update/transfer/http.h"
#include "update/local/own_files.h"

namespace {

const wchar_t kStateFile[] = L"Ini/KVLauncher.release";

ManifestTrust refuse(std::string& error, const std::string& cause) {
  error = "manifest signature: " + cause;
  return ManifestTrust::Refused;
}

// A signature the server answered but that cannot be used is a refused release; a busy
// server is waited out and a failed connection tried again by the caller.
ManifestTrust signatureNotFetched(const TransferResult& fetched, std::string& error) {
  // Tested before the outcome, so that the switch below cannot turn a busy server into a refusal.
  if (fetched.busy()) {
    error = "manifest signature: " + fetched.text;
    return ManifestTrust::Busy;
  }
  switch (fetched.outcome) {
    case TransferOutcome::HttpStatus:
      return refuse(error, formatString("not on the server (HTTP %u)", static_cast<unsigned>(fetched.status)));
    case TransferOutcome::Unusable:
      return refuse(error, formatString("too large (more than %u bytes)", static_cast<unsigned>(kSignatureFileLimit)));
    default: break;
  }
  error = "manifest signature: " + fetched.text;
  return ManifestTrust::Unreachable;
}

}  // namespace

// Works on its arguments alone, with no download and no release record. The key id is compared
// before the signature is checked, so another key gets its own message instead of a plain
// mismatch.
ManifestTrust verifyManifestSignature(const std::string& manifestBytes, const std::string& signatureFile,
                                      const uint8_t publicKey[64], const std::string& keyId,
                                      std::string& error) {
  ReleaseSignature signature;
  std::string cause;
  if (!parseReleaseSignature(signatureFile, signature, cause)) return refuse(error, "malformed: " + cause);
  if (signature.keyId != keyId)
    return refuse(error, "made by another key (" + signature.keyId + "; this launcher trusts " + keyId + ")");
  switch (verifyP256Sha256(publicKey, manifestBytes.data(), manifestBytes.size(), signature.rs, cause)) {
    case SignatureCheck::Valid: return ManifestTrust::Trusted;
    case SignatureCheck::Invalid: return refuse(error, "does not match the manifest");
    // A check that could not be carried out ends in a refusal below, just like a bad signature.
    case SignatureCheck::Unavailable: break;
  }
  return refuse(error, "cannot be checked: " + cause);
}

// False means that a record may exist but could not be read; callers must then stop, not take it
// for a first install. True with a default state means that there is no record to compare with.
bool loadReleaseState(ReleaseState& state, std::string& error) {
  state = ReleaseState();
  const std::wstring path = baseDirPath(kStateFile);
  std::string text;
  if (!ownFileUsable(path)) return true;
  if (!readWholeFile(path, text, kReleaseStateLimit)) {
    // Taken right after the failed read, before another call can replace the error code.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    error = "cannot read Ini/KVLauncher.release: " + errorText(code);
    return false;
  }
  std::string cause;
  if (!parseReleaseState(text, state, cause)) {
    // Only this program writes the file, atomically; a damaged one holds nothing to keep.
    logPrintf("Ini/KVLauncher.release is damaged (%s); it is written again", cause.c_str());
    // The failed parse may have filled some fields already, so they are all reset.
    state = ReleaseState();
  }
  return true;
}

ManifestTrust checkManifestTrust(const LauncherSettings& settings, const std::string& manifestBytes,
                                 int64_t version, std::string& error, HANDLE cancel) {
  const std::string digest = sha256Hex(manifestBytes.data(), manifestBytes.size());
  // Without a digest there is no name to ask the server for and nothing to compare with the
  // record.
  if (digest.empty()) return refuse(error, "cannot be checked: no SHA-256 provider");
  std::string body;
  const TransferResult fetched =
      fetchPatchFile(settings, L"/sig/" + widenAscii(digest), kSignatureFileLimit, body, cancel);
  if (!fetched.done()) return signatureNotFetched(fetched, error);
  const ManifestTrust trust = verifyManifestSignature(manifestBytes, body, kReleasePublicKey, KV_RELEASE_KEY_ID, error);
  if (trust != ManifestTrust::Trusted) return trust;
  logPrintf("manifest signature good (key %s)", KV_RELEASE_KEY_ID);

  ReleaseState state;
  if (!loadReleaseState(state, error)) return ManifestTrust::Refused;
  // With version 12 recorded, 11 is refused here, 12 goes on to the digest comparison and 13
  // passes both tests.
  if (version < state.highestVersion) {
    error = formatString("manifest version %lld is older than %lld installed here", static_cast<long long>(version),
                         static_cast<long long>(state.highestVersion));
    return ManifestTrust::Refused;
  }
  // A version is published once: another manifest under it is an old one served again.
  if (version == state.highestVersion && !state.manifestSha256.empty() && state.manifestSha256 != digest) {
    error = formatString("manifest version %lld was already installed with other content",
                         static_cast<long long>(version));
    return ManifestTrust::Refused;
  }
  return ManifestTrust::Trusted;
}

// Verifies nothing itself, so it must be called only for a manifest that checkManifestTrust
// accepted. Failures are at most logged, and the caller is not told.
void recordAcceptedRelease(int64_t version, const std::string& manifestBytes) {
  ReleaseState state;
  std::string error;
  if (!loadReleaseState(state, error)) {
    logPrintf("%s", error.c_str());
    return;
  }
  // A file from before digests were kept gets the digest of its version's manifest.
  const bool upgrade = version == state.highestVersion && state.manifestSha256.empty();
  // With 12 and its digest recorded, 11 and 12 return here; 13 goes on, and so does 12 when its
  // digest is missing. The recorded version therefore never goes down.
  if (version <= state.highestVersion && !upgrade) return;  // as on most starts: nothing to hash
  const std::string digest = sha256Hex(manifestBytes.data(), manifestBytes.size());
  if (digest.empty()) return;
  state.highestVersion = version;
  state.manifestSha256 = digest;
  const std::wstring path = baseDirPath(kStateFile);
  if (!ownFileUsable(path)) return;
  if (!ensureParentDir(path) || !writeFileAtomic(path, formatReleaseState(state)))
    logPrintf("cannot write Ini/KVLauncher.release: %s", errorText(GetLastError()).c_str());
}
