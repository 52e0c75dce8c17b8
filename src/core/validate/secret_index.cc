/*
 * Builds and queries a vault's index of current secret records. build_secret_index keeps the
 * records, picks the writes whose signer may write the secret's selector, and index_records groups
 * them by entity key into sorted SecretSlot entries, plus hash_order, a table sorted by hash
 * prefix for finding any record by its hash. Lookups by id binary-search the slots, and status and
 * listing queries also consult unresolved keys, the user map and permissions. Slots and hash_order
 * hold positions into records, so they are valid only until records is replaced, which only
 * build_secret_index does here.
 */
#include <algorithm>
#include <limits>

#include "core/ids.h"
#include "core/record_check.h"
#include "core/validate/authority.h"
#include "core/validate/entity_order.h"
#include "core/validate/state.h"
#include "errors/try.h"

namespace ostrel::validate {

using namespace core;

// The first eight hash bytes read big-endian, zero-padded when shorter: bytes {0x01, 0x02} give
// 0x0102000000000000. Different hashes can share a key, so it only orders and narrows lookups.
std::uint64_t hash_order_key(const HashValue& hash) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < hash.bytes.size() ? hash.bytes[i] : 0);
  return v;
}

std::string_view to_string(SecretStatus status) {
  switch (status) {
    case SecretStatus::ActiveDecryptable: return "ActiveDecryptable";
    case SecretStatus::NotEncryptedForReader: return "NotEncryptedForReader";
    case SecretStatus::Unauthorized: return "Unauthorized";
    case SecretStatus::Missing: return "Missing";
    case SecretStatus::Conflicted: return "Conflicted";
    case SecretStatus::Invalid: return "Invalid";
  }
  // Reached only for a value outside the enumerators.
  return "Invalid";
}

std::vector<const EffectiveRecord*> secret_writes(std::span<const EffectiveRecord> records, const AuthorityMap& authority) {
  // Only writers' records count: admin, or a write or manage selector that matches.
  std::vector<const EffectiveRecord*> writes;
  PermissionsLookup permissions(authority);
  for (const EffectiveRecord& r : records) {
    const SecretSelectorV1* selector = r.body().secret_selector();
    if (selector != nullptr && permissions(r.signer).can_write(*selector)) writes.push_back(&r);
  }
  // Ties on entity fall back to position in records, because the pointers all point into one span;
  // index_records needs equal keys to sit next to each other.
  sort_by_entity(writes, [](const EffectiveRecord& a, const EffectiveRecord& b) { return &a < &b; });
  return writes;
}

void VaultState::build_secret_index(std::vector<EffectiveRecord> effective, std::optional<std::uint64_t> max) {
  max_counter = max;
  // Records move in before pointers to them are taken, so the pointers and positions refer to the
  // stored vector.
  records = std::move(effective);
  index_records(secret_writes(records, authority));
}

void VaultState::index_records(std::span<const EffectiveRecord* const> writes) {
  hash_order.clear();
  hash_order.reserve(records.size());
  for (std::size_t n = 0; n < records.size(); ++n) hash_order.emplace_back(hash_order_key(records[n].hash), n);
  std::sort(hash_order.begin(), hash_order.end());
  secret_index.clear();
  // The current record is the greatest by cmp, the first one met on ties.
  auto position = [&](const EffectiveRecord* r) { return static_cast<std::uint32_t>(r - records.data()); };
  for (auto first = writes.begin(); first != writes.end();) {
    // The key holds the id, and a secret written once needs no comparison: most entries are
    // made without reading their record.
    const EntityKey& key = (*first)->key;
    const EffectiveRecord* current = *first;
    auto it = std::next(first);
    for (; it != writes.end() && (*it)->key == key; ++it) {
      // Only a strictly greater record replaces the current one, so on ties the earlier one in the
      // run stays.
      if (cmp(**it, *current) > 0) current = *it;
    }
    // The slot keeps the winner and the run's first write, whose position list_secrets orders by.
    // current_secret_record's binary search needs these slots ascending by id.
    secret_index.push_back(SecretSlot{std::get<entity::Secret>(key.variant()).secret_id, position(current), position(*first)});
    first = it;
  }
}

const EffectiveRecord* VaultState::current_secret_record(const SecretId& id) const {
  auto it = std::lower_bound(secret_index.begin(), secret_index.end(), id,
                             [](const SecretSlot& slot, const SecretId& want) { return slot.id < want; });
  return it == secret_index.end() || it->id != id ? nullptr : &records[it->current];
}

CoreResult<const EffectiveRecord*> VaultState::current_value_record(const SecretSelectorV1& selector) const {
  OSTREL_TRY_ASSIGN(auto id, core::derive_secret_id(selector));
  const EffectiveRecord* r = current_secret_record(id);
  // A current record of another body kind counts as absent; unresolved keys are not checked here,
  // unlike secret_record.
  if (r == nullptr || r->body().kind() != RecordBodyV1::Secret) return nullptr;
  return r;
}

CoreResult<std::optional<SecretEntry>> VaultState::secret_record(const SecretSelectorV1& selector) const {
  OSTREL_TRY_ASSIGN(auto id, core::derive_secret_id(selector));
  if (unresolved.contains(EntityKey(entity::Secret{id}))) return std::nullopt;
  const EffectiveRecord* r = current_secret_record(id);
  if (r == nullptr || r->body().kind() != RecordBodyV1::Secret) return std::nullopt;
  return SecretEntry{r->record};
}

SecretStatus VaultState::secret_status(const SecretSelectorV1& selector, const UserId& reader) const {
  // The checks run in order, so a conflicted secret reports Conflicted before any permission or
  // recipient check.
  if (invalid) return SecretStatus::Invalid;
  auto id = core::derive_secret_id(selector);
  if (!id) return SecretStatus::Invalid;
  if (unresolved.contains(EntityKey(entity::Secret{*id}))) return SecretStatus::Conflicted;
  const EffectiveRecord* r = current_secret_record(*id);
  if (r == nullptr || r->body().kind() != RecordBodyV1::Secret) return SecretStatus::Missing;
  const SecretRecordV1& secret = std::get<SecretRecordV1>(r->body());
  // The stored selector decides, not the caller's (both give the same id).
  if (!permissions_of(reader).can_read(secret.selector)) return SecretStatus::Unauthorized;
  if (names_a_recipient_twice(secret.payload)) return SecretStatus::Invalid;
  // A reader who may read by selector but is not a known user is still Unauthorized.
  if (!users.contains(reader)) return SecretStatus::Unauthorized;
  const auto& slots = secret.payload.recipient_slots;
  const bool has_slot =
      std::any_of(slots.begin(), slots.end(), [&](const RecipientSlotV1& s) { return s.recipient == reader; });
  return has_slot ? SecretStatus::ActiveDecryptable : SecretStatus::NotEncryptedForReader;
}

bool VaultState::user_may_read(const UserId& user, const SecretSelectorV1& selector) const {
  return permissions_of(user).can_read(selector);
}

std::vector<UserId> VaultState::readers_of(const SecretSelectorV1& selector) const {
  std::vector<UserId> out;
  for (const auto& [id, user] : users) {
    if (user_may_read(id, selector)) out.push_back(id);
  }
  return out;  // the user map is already in ascending id order
}

std::uint64_t VaultState::next_counter() const {
  if (!max_counter) return 0;
  // Saturates: a maximum of 5 gives 6, while the largest uint64 stays as it is; no counter gives
  // 0.
  return *max_counter == std::numeric_limits<std::uint64_t>::max() ? *max_counter : *max_counter + 1;
}

std::uint64_t VaultState::next_counter_after_unresolved() const {
  std::uint64_t best = 0;
  for (const auto& [key, entry] : unresolved) {
    if (!entry.rolled_back_from) continue;
    const std::uint64_t c = *entry.rolled_back_from;
    // Same saturating step per entry; entries without rolled_back_from are skipped, and none at
    // all gives 0.
    best = std::max(best, c == std::numeric_limits<std::uint64_t>::max() ? c : c + 1);
  }
  return best;
}

VerifiedHashes VaultState::record_hashes() const { return record_hash_set(records); }

const EffectiveRecord* VaultState::record_with_hash(const HashValue& hash) const {
  const std::uint64_t prefix = hash_order_key(hash);
  // Pairing the prefix with 0 lands on the first entry with that prefix; every entry sharing it is
  // then compared by full hash.
  for (auto it = std::lower_bound(hash_order.begin(), hash_order.end(), std::pair<std::uint64_t, std::size_t>(prefix, 0));
       it != hash_order.end() && it->first == prefix; ++it) {
    if (records[it->second].hash == hash) return &records[it->second];
  }
  return nullptr;
}

bool VaultState::is_current_secret_record(const HashValue& hash) const {
  const EffectiveRecord* r = record_with_hash(hash);
  if (r == nullptr) return false;
  const SecretId* id = r->body().secret_id();
  // A hash whose secret is unresolved is never current, even when the index holds it.
  if (id == nullptr || unresolved.contains(EntityKey(entity::Secret{*id}))) return false;
  const EffectiveRecord* current = current_secret_record(*id);
  return current != nullptr && current->hash == hash;
}

std::vector<SecretEntry> VaultState::list_secrets() const {
  std::vector<const SecretSlot*> listed;
  for (const SecretSlot& slot : secret_index) {
    // The empty check skips the lookup in the usual case with no conflicts.
    if (!unresolved.empty() && unresolved.contains(records[slot.current].key)) continue;
    listed.push_back(&slot);
  }
  // Rows come out in the order each secret was first written, not by id.
  std::sort(listed.begin(), listed.end(), [](const SecretSlot* a, const SecretSlot* b) { return a->first < b->first; });
  std::vector<SecretEntry> rows;
  for (const SecretSlot* slot : listed) {
    const EffectiveRecord& r = records[slot->current];
    if (r.body().kind() == RecordBodyV1::Secret) rows.push_back(SecretEntry{r.record});
  }
  return rows;
}

bool listing_matches(const SecretSelectorV1& listed, const SecretSelectorV1& query) {
  // The query's tuple becomes a prefix matcher and each of its labels an equality matcher, so the
  // query filters the listed selector rather than naming it exactly.
  KeyspaceSelectorV1 k{tuple_matcher::Prefix{query.tuple}, {}};
  for (const SecretLabelV1& l : query.labels) k.labels.push_back(KeyspaceLabelMatcherV1{l.key, label_matcher::Equals{l.value}});
  return matches(k, listed);
}

}  // namespace ostrel::validate
