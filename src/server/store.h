// Where the server keeps accounts and their progress: an SQLite file (the
// default) or a PostgreSQL database several servers share. Every call
// blocks, so only worker threads make them, never the event loop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/records.h"

struct sqlite3;
struct pg_conn;

enum StoreKind { kStoreSqlite = 0, kStorePostgres };
// Unavailable: the database cannot be reached now; try again later.
enum StoreStatus { kStoreOk = 0, kStoreUnavailable, kStoreError };
enum BuyOutcome { kBuyDone = 0, kBuyNotEnough, kBuyOwned, kBuyUnavailable, kBuyBadItem };

// One earning of an account, written in one transaction, and once however
// often it is tried: its id is unique.
struct StoreCredit {
    std::string id;             // "<server instance id>:<sequence>"
    std::string account;        // the account's stored name
    int hips = 0, kills = 0;
    int bestWave = 0;           // max'ed into the record
    int runsPlayed = 0, runsWon = 0;
};

// A PostgreSQL call (connecting included) that takes longer than this is
// given up and its connection dropped: a dead or stopped database answers
// a sign-in within 2 s.
const int kStoreCallMs = 1500;
// Connections kept open for the next calls; more are made when busy.
const size_t kPgIdleMax = 4;

struct Store {
    int kind = kStoreSqlite;          // StoreKind
    std::string target;               // the file, or the URL as given
    sqlite3* db = nullptr;
    std::mutex dbMtx;                 // the SQLite connection, one transaction at a time
    std::mutex poolMtx;               // guards idle
    std::vector<pg_conn*> idle;       // PostgreSQL connections not in use
};

// "postgresql://" or "postgres://" names a PostgreSQL database; anything else
// is an SQLite file (created owner-only). Makes or brings up to date the
// tables. False, with the reason, when the store cannot be used.
bool storeOpen(Store& s, const std::string& target, std::string& error);
void storeClose(Store& s);

// For logs: the file, or the URL without its password.
std::string storeTargetText(const Store& s);
std::string storeTargetTextOf(const std::string& target);
const char* storeKindName(const Store& s);

// The account's progress; none yet reads as zeros with kStoreOk.
StoreStatus storeLoadProgress(Store& s, const std::string& account, Progress& out);
// kStoreOk also when the credit's id was written before.
StoreStatus storeCredit(Store& s, const StoreCredit& c);
// The good's price (kGoodPrice) paid from the account's HIP, checked in the
// same transaction: two servers cannot spend the same HIP twice. after is
// the progress once bought.
BuyOutcome storeBuy(Store& s, const std::string& account, int good, Progress& after);

// The users table. found: a row has exactly this name.
StoreStatus storeReadVerifier(Store& s, const std::string& name, bool& found, std::string& verifier);
// taken: some row has this name or this key.
StoreStatus storeNameTaken(Store& s, const std::string& name, const std::string& key, bool& taken);
// Adds the account unless its name or key is taken (taken then set), the
// check and the insert in one transaction.
StoreStatus storeAddUser(Store& s, const std::string& name, const std::string& key, const char* verifier,
                         bool& taken);

// ---- Moderation: bans, mutes, roles and players' reports ----
// Times are seconds since the epoch (UTC); an end of kForGood never comes.
const long long kForGood = 0;

// A ban or a mute: kind is one of the kSanction* names, target the name key
// of an account (nameKey) or an address with its prefix ("10.1.0.0/16").
struct StoreSanction {
    std::string kind;
    std::string target;
    std::string issuedBy;     // "operator", or the moderator's name
    long long issuedAt = 0;
    std::string reason;
    long long endsAt = kForGood;
};
extern const char kSanctionBanName[];
extern const char kSanctionBanAddress[];
extern const char kSanctionMute[];

struct StoreReport {
    std::string reporter, target, reason;
    long long madeAt = 0;
};

// Replaces any sanction of the same kind and target.
StoreStatus storePutSanction(Store& s, const StoreSanction& x);
// found: there was one to lift (ended or not).
StoreStatus storeDropSanction(Store& s, const std::string& kind, const std::string& target, bool& found);
// Those not ended at now, oldest first.
StoreStatus storeActiveSanctions(Store& s, long long now, std::vector<StoreSanction>& out);
// role: "moderator", or "" for a player (the row goes).
StoreStatus storeSetRole(Store& s, const std::string& key, const std::string& role);
StoreStatus storeRoleOf(Store& s, const std::string& key, std::string& role);
StoreStatus storeAddReport(Store& s, const StoreReport& r);
// The newest most, newest first.
StoreStatus storeReports(Store& s, size_t most, std::vector<StoreReport>& out);
// The stored name of the account with this name key.
StoreStatus storeFindAccount(Store& s, const std::string& key, bool& found, std::string& name);
// Whether the database answers now.
StoreStatus storePing(Store& s);
