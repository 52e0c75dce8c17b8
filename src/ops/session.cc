/*
 * Turns an opened vault into a session bound to an identity, which comes either from an invite's
 * seed (establish) or from the keychain (authenticate_session). Both paths refuse a state with
 * issues, then call save_verification_cache, which may derive the state again or write the
 * deferred ratchet raise. They then check validity and membership once more against whatever state
 * results.
 */
#include "ops/session.h"

#include <optional>
#include <string>
#include <utility>

#include "core/ids.h"
#include "errors/try.h"
#include "keychain/current_user.h"
#include "ops/trust.h"

namespace ostrel::ops {

OpsResult<VaultSession> VaultSession::establish(OpenVault open, crypto::Identity identity) {
  // Refusing here keeps save_verification_cache from writing a ratchet or cache for a state with
  // issues.
  OSTREL_TRY(open.ensure_valid());
  OSTREL_TRY(save_verification_cache(open, identity));
  OSTREL_TRY(open.ensure_valid());  // the state may have been derived again
  // The state is valid at this point, so this membership test matches ensure_member.
  if (!open.state.users.contains(identity.user_id)) return std::unexpected(OpsError::not_member(identity.user_id));
  return VaultSession(std::move(open), std::move(identity));
}

OpsResult<VaultSession> authenticate_session(OpenVault open, const keychain::PassphraseKeychain& keychain,
                                             const UserId& user, keychain::UnlockPurpose purpose) {
  // Writing purposes are refused while a transaction is pending, before any passphrase is asked;
  // reads may go on.
  if (!purpose.reads_only() && open.pending) return std::unexpected(pending_transaction_error(*open.pending));
  OSTREL_TRY(open.ensure_valid());
  OSTREL_TRY_ASSIGN(crypto::Identity identity,
                    unlock_session_identity(open.state, open.paths, keychain, user, std::move(purpose)));
  OSTREL_TRY(save_verification_cache(open, identity));
  // ensure_member lets a state with issues pass, so the ensure_valid that follows is what reports
  // a state made invalid by the re-derivation.
  OSTREL_TRY(open.ensure_member(identity.user_id));
  OSTREL_TRY(open.ensure_valid());
  return VaultSession(std::move(open), std::move(identity));
}

OpsResult<crypto::Identity> unlock_session_identity(const validate::VaultState& state,
                                                    const store::WorkspacePaths& paths,
                                                    const keychain::PassphraseKeychain& keychain, const UserId& user,
                                                    keychain::UnlockPurpose purpose) {
  // Without an effective root key there is no key for the unlock request to name.
  if (!state.root_key_id) return std::unexpected(OpsError::missing_effective_root());

  std::optional<std::string> project;
  // Handles are normalised as smallest_handle compared them; either name stays absent when the
  // state has no such record.
  if (const core::VaultHandleRecordV1* vault = vault_handle_name(state)) {
    project = core::normalize_handle(vault->handle.view());
  }
  std::optional<std::string> user_name;
  if (const core::UserHandleRecordV1* named = user_handle_name(state, user)) {
    user_name = core::normalize_handle(named->handle.view());
  }
  const keychain::UnlockRequest request =
      keychain::UnlockRequest::make(paths, *state.root_key_id, user, std::move(purpose))
          .with_names(std::move(project), std::move(user_name));

  OSTREL_TRY_ASSIGN(auto identity, keychain.load_identity(request));
  // The keychain returning another user's identity is refused.
  if (identity.user_id != user) return std::unexpected(OpsError::keychain_identity_mismatch(identity.user_id, user));
  return identity;
}

OpsResult<VaultSession> open_session_from_invite(const store::WorkspacePaths& paths, const core::Invite& invite) {
  return open_session_from_invite(paths, invite, keychain::current_user_or_none);
}

OpsResult<VaultSession> open_session_from_invite(const store::WorkspacePaths& paths, const core::Invite& invite,
                                                 const store::CurrentUserLookup& current_user) {
  // One resolution of the vault's location serves the trust step and the opening.
  OSTREL_TRY_ASSIGN(store::FileLocation vault_at, store::locate_vault(paths));
  // Trust from the invite is established before the vault is read, through the same located file
  // the opening then uses.
  OSTREL_TRY(trust::establish_session_trust(paths, vault_at, invite));
  OSTREL_TRY_ASSIGN(auto identity, crypto::Identity::from_seed(invite.seed().span()));
  OSTREL_TRY_ASSIGN(OpenVault open, OpenVault::open(paths, std::move(vault_at), current_user));
  return VaultSession::establish(std::move(open), std::move(identity));
}

}  // namespace ostrel::ops
