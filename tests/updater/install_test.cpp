// The updater's commands end to end against a local HTTPS server: what a check answers, the
// events of the download, the error text, and whether the program's file was replaced. Every
// case ends with either the old file untouched or the new one in place, and no temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "lib/base64.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "shell_page.hpp"
#include "update_server.hpp"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both builds are shell scripts that print their version, so running the file shows which one is
// in place.
const std::string kOld = "#!/bin/sh\necho 0.1.0\n";
// Large enough to arrive in many chunks.
const std::string kNew = "#!/bin/sh\necho 0.2.0\nexit 0\n#" + std::string(300000, 'x') + "\n";

// The defaults describe a good release, newer than the running 0.1.0. A case overrides just the
// members it is about, and the test publishes and signs the result.
struct Published {
  std::string version = "0.2.0";
  std::string comment = "quorvane 0.2.0";
  std::string key = "trusted";
  bool legacy = false;
  std::string payload = kNew;
};

// One row of the table: what is published, what is changed and when, and how it has to end. The
// hooks run in the order tamper, configure, meanwhile, and a null hook is skipped.
struct Case {
  const char* name;
  Published pub;
  // Changes the served manifest (or the served files) before the check.
  std::function<void(json& manifest, const std::string& payload_name)> tamper;
  // Changes the settings the updater runs with.
  std::function<void(UpdaterSettings&)> configure;
  // CheckFails and NoUpdate end at the check, the first with an error and the second with a null
  // answer. Installed and InstallFails both need a successful check and differ in the answer to
  // the install.
  enum Outcome { Installed, NoUpdate, CheckFails, InstallFails } outcome;
  std::string error;  // part of the error text
  // Done to the program's file after the check, before the install.
  std::function<void(const fs::path& exe)> meanwhile = nullptr;
};

// The mode is the first part of the path and selects how the server delivers the file: ("crawl",
// "payload-7") asks for crawl/payload-7. Cases put this address in the manifest and leave the
// signature as it was.
std::string file_url_mode(const std::string& mode, const std::string& name) {
  return UpdateServer::get().url(mode + "/" + name);
}

// A signature text with its key id replaced by that of `key`.
std::string with_key_id_of(const std::string& sig, const std::string& key) {
  // The public key is base64 around a whole key file. Its second line is base64 again: 56
  // characters that decode to 42 bytes, namely 2 for the algorithm, 8 for the key id and 32 for
  // the key.
  auto key_file = base64_decode(UpdateServer::get().pubkey(key));
  std::string key_text(key_file->begin(), key_file->end());
  auto key_raw = base64_decode(key_text.substr(key_text.find('\n') + 1, 56));
  // l1 is the first character of the second line and l2 the newline that ends it. That line holds
  // the signature; the lines around it are kept as they are.
  size_t l1 = sig.find('\n') + 1, l2 = sig.find('\n', l1);
  auto raw = base64_decode(sig.substr(l1, l2 - l1));
  // Bytes 2 to 9 are the key id in the key and in the signature alike. The signature bytes from 10
  // on stay those of the real signer.
  std::copy(key_raw->begin() + 2, key_raw->begin() + 10, raw->begin() + 2);
  return sig.substr(0, l1) + base64_encode(*raw) + sig.substr(l2);
}

// The signature text with its algorithm bytes replaced.
std::string relabelled(const std::string& sig, std::string_view algorithm) {
  size_t l1 = sig.find('\n') + 1, l2 = sig.find('\n', l1);
  auto raw = base64_decode(sig.substr(l1, l2 - l1));
  // The algorithm is the first two bytes. A longer label would run on into the key id.
  std::copy(algorithm.begin(), algorithm.end(), raw->begin());
  return sig.substr(0, l1) + base64_encode(*raw) + sig.substr(l2);
}

// What a prehashed signature signs: the file's BLAKE2b-512.
std::string digest_of(const std::string& bytes) {
  MinisignFileHash hash;
  hash.update({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  // The digest is 64 bytes, returned as a string so that it can be published like any other
  // payload.
  auto d = hash.finish();
  return std::string(d.begin(), d.end());
}

// Shortens the pace check to a window of one second in which 1 << 20 = 1048576 bytes have to
// arrive, so the crawling download is given up quickly. Both numbers appear in the error that case
// expects.
void in_five_minutes(UpdaterSettings& s) {
  s.pace_window = std::chrono::seconds(1);
  s.min_bytes_per_window = 1 << 20;
}

// Another window installing a newer build: a new file renamed over the program.
void replaced_by_newer(const fs::path& exe) {
  // The new file starts in the program's own folder, so the rename stays within one filesystem and
  // replaces the program in a single step. It also uses up the name "next", which would otherwise
  // show in the final folder listing.
  fs::path next = exe.parent_path() / "next";
  write_file(next, "#!/bin/sh\necho 0.3.0\n", 0755);
  fs::rename(next, exe);
}

const std::vector<Case>& cases() {
  // Built on the first call and shared by the parameter range, the test names and the test body,
  // so an index means the same case in all three. The server is used just inside the hooks, which
  // run within a test and not while the table is built.
  static const std::vector<Case> all = {
      {"valid update", {}, nullptr, nullptr, Case::Installed, ""},
      {"legacy signature",
       {.legacy = true},
       nullptr,
       nullptr,
       Case::CheckFails,
       "legacy algorithm"},
      // The algorithm bytes are outside the global signature: relabelled, a genuine signature
      // would verify over a 64-byte file holding the digest.
      {"prehashed signature relabelled as legacy, serving the digest",
       {},
       [](json& m, const std::string& p) {
         // Publishing under the same name makes the manifest's address serve the very 64 bytes
         // that the signature covers. The label is refused at the check, before the download.
         UpdateServer::get().publish(p, digest_of(kNew));
         m["signature"] = relabelled(m["signature"], "Ed");
       },
       nullptr,
       Case::CheckFails,
       "legacy algorithm"},
      {"unknown signature algorithm",
       {},
       [](json& m, const std::string&) { m["signature"] = relabelled(m["signature"], "XD"); },
       nullptr,
       Case::CheckFails,
       "algorithm is not supported"},
      {"program mode 0750 kept",
       {},
       nullptr,
       nullptr,
       Case::Installed,
       "",
       [](const fs::path& exe) { fs::permissions(exe, fs::perms(0750)); }},
      {"program replaced by a newer build after the check",
       {},
       nullptr,
       nullptr,
       Case::InstallFails,
       "restart first",
       replaced_by_newer},
      {"program rewritten in place after the check",
       {},
       nullptr,
       nullptr,
       Case::InstallFails,
       "restart first",
       [](const fs::path& exe) { std::ofstream(exe, std::ios::app) << "# edited\n"; }},
      {"download that crawls",
       {},
       [](json& m, const std::string& p) { m["url"] = file_url_mode("crawl", p); },
       in_five_minutes,
       Case::InstallFails,
       "The update download failed: it arrives too slowly: fewer than 1048576 bytes in 1 s"},
      {"manifest over the limit",
       {},
       [](json& m, const std::string&) { m = std::string(2097154, ' '); },
       nullptr,
       Case::CheckFails,
       "The update check failed: it is longer than the limit of 1048576 bytes"},
      {"valid update, no length announced",
       {},
       [](json& m, const std::string& p) { m["url"] = file_url_mode("nolength", p); },
       nullptr,
       Case::Installed,
       ""},
      {"payload altered after signing",
       {},
       [](json&, const std::string& p) { UpdateServer::get().publish(p, kNew + "evil"); },
       nullptr,
       Case::InstallFails,
       "does not match its signature"},
      {"signed with another key",
       {.key = "stranger"},
       nullptr,
       nullptr,
       Case::CheckFails,
       "signed with another key"},
      {"another key behind the trusted key id",
       {.key = "stranger"},
       [](json& m, const std::string&) {
         // With the trusted key id in place the comparison of ids no longer stops this signature.
         // The check has to fail on the cryptography instead, which is why the expected error
         // differs from the case above.
         m["signature"] = with_key_id_of(m["signature"], "trusted");
       },
       nullptr,
       Case::CheckFails,
       "trusted comment's signature is invalid"},
      {"trusted comment names another version",
       {.comment = "quorvane 0.3.0"},
       nullptr,
       nullptr,
       Case::CheckFails,
       "not for quorvane 0.2.0"},
      {"old build replayed under a new version",
       {.version = "9.9.9", .comment = "quorvane 0.0.9"},
       nullptr,
       nullptr,
       Case::CheckFails,
       "not for quorvane 9.9.9"},
      {"trusted comment with words after the version",
       {.comment = "quorvane 0.2.0 beta"},
       nullptr,
       nullptr,
       Case::CheckFails,
       "not for quorvane 0.2.0"},
      {"trusted comment names another product",
       {.comment = "otherapp 0.2.0"},
       nullptr,
       nullptr,
       Case::CheckFails,
       "not for quorvane 0.2.0"},
      {"unsigned trusted comment (minisign default)",
       {.comment = "timestamp:1 file:x"},
       nullptr,
       nullptr,
       Case::CheckFails,
       "not for quorvane 0.2.0"},
      {"older version offered",
       {.version = "0.0.9", .comment = "quorvane 0.0.9"},
       nullptr,
       nullptr,
       Case::NoUpdate,
       ""},
      {"same version offered",
       {.version = "0.1.0", .comment = "quorvane 0.1.0"},
       nullptr,
       nullptr,
       Case::NoUpdate,
       ""},
      {"pre-release of the running version",
       {.version = "0.1.0-rc.1", .comment = "quorvane 0.1.0-rc.1"},
       nullptr,
       nullptr,
       Case::NoUpdate,
       ""},
      {"truncated download",
       {},
       [](json& m, const std::string& p) { m["url"] = file_url_mode("truncated", p); },
       nullptr,
       Case::InstallFails,
       "The update download failed"},
      // HTTP framing ends the body at the announced length: the rest never reaches the file,
      // and what did is not what was signed.
      {"more sent than announced",
       {},
       [](json& m, const std::string& p) { m["url"] = file_url_mode("oversized", p); },
       nullptr,
       Case::InstallFails,
       "does not match its signature"},
      {"payload missing",
       {},
       [](json& m, const std::string&) { m["url"] = file_url_mode("plain", "none"); },
       nullptr,
       Case::InstallFails,
       "404"},
      {"http:// download address",
       {},
       [](json& m, const std::string&) {
         m["url"] = "http://127.0.0.1:" + std::to_string(UpdateServer::get().port()) + "/x";
       },
       nullptr,
       Case::CheckFails,
       "must use https"},
      {"redirect to http://",
       {},
       [](json& m, const std::string& p) { m["url"] = file_url_mode("to-http", p); },
       nullptr,
       Case::InstallFails,
       "The update download failed"},
      {"manifest is not JSON",
       {},
       [](json& m, const std::string&) { m = "{\"version\": \"0.2.0\", "; },
       nullptr,
       Case::CheckFails,
       "not valid JSON"},
      {"server down",
       {},
       nullptr,
       [](UpdaterSettings& s) { s.endpoint = "https://127.0.0.1:1/manifest.json"; },
       Case::CheckFails,
       "The update check failed"},
      {"certificate from an untrusted CA",
       {},
       nullptr,
       [](UpdaterSettings& s) { s.ca_file = UpdateServer::get().untrusted_ca_file(); },
       Case::CheckFails,
       "The update check failed"},
      {"manifest endpoint over http://",
       {},
       nullptr,
       [](UpdaterSettings& s) {
         // Here the manifest's own address is plain http, which comes from the settings and not
         // from anything served.
         s.endpoint = "http://127.0.0.1:" + std::to_string(UpdateServer::get().port()) + "/m";
       },
       Case::CheckFails,
       "The update check failed"},
  };
  return all;
}

// The parameter is an index into cases(), which also gives the case its own file names on the
// server.
class InstallTest : public ::testing::TestWithParam<size_t> {};

TEST_P(InstallTest, OutcomeEventsAndFile) {
  const Case& c = cases()[GetParam()];
  auto& server = UpdateServer::get();
  // The cases share one server, so the index keeps their files apart: case 3 publishes payload-3
  // and manifest-3.json.
  const std::string id = std::to_string(GetParam());
  const std::string payload = "payload-" + id, manifest_name = "manifest-" + id + ".json";

  // Published before the manifest is built, because sign() is given the payload's name and not its
  // bytes.
  server.publish(payload, c.pub.payload);
  // The extra member "unknown" is there to be ignored: the cases that install would fail if the
  // updater refused fields it does not know.
  json manifest = {{"version", c.pub.version},
                   {"date", "2026-12-01T10:00:00Z"},
                   {"notes", "Faster transfers.\nFixes."},
                   {"url", server.url(payload)},
                   {"signature", server.sign(payload, c.pub.comment, c.pub.key, c.pub.legacy)},
                   {"unknown", {1, 2}}};
  // Runs after signing and before the manifest is served, so a hook can break the match between
  // payload and signature as well as edit the manifest.
  if (c.tamper) c.tamper(manifest, payload);
  // A hook may replace the whole manifest with a string, which is served as it stands. dump()
  // would put it in quotes and turn the broken JSON into a valid JSON string.
  server.publish(manifest_name,
                 manifest.is_string() ? manifest.get<std::string>() : manifest.dump());

  // The program is alone in a fresh folder, so a leftover of the download shows up in the listing
  // at the end.
  fs::path folder = make_temp_dir("qv-program-");
  fs::path exe = folder / "quorvane";
  write_file(exe, kOld, 0755);

  UpdaterSettings settings{server.url(manifest_name), server.pubkey(), server.ca_file(), "0.1.0",
                           exe};
  // Applied before the commands are registered with these settings.
  if (c.configure) c.configure(settings);
  ShellPage page;
  register_updater_commands(page.shell(), settings);

  // The file as it stands before the install, with the case's own change to it: what every
  // refusal leaves byte for byte, and the mode an update keeps.
  std::string before_sha = sha256_of_file(exe);
  auto before_mode = fs::status(exe).permissions();
  // The first value tells whether the command succeeded; the second is its answer, or the error
  // text when it failed.
  auto [checked, handle] = page.call("updater|check", json::object());
  std::string error;
  std::vector<json> events;
  switch (c.outcome) {
    case Case::CheckFails:
      ASSERT_FALSE(checked) << handle;
      error = handle.get<std::string>();
      break;
    case Case::NoUpdate:
      ASSERT_TRUE(checked) << handle;
      // Having nothing newer is a success with a null answer, not an error.
      EXPECT_TRUE(handle.is_null()) << handle;
      break;
    case Case::Installed:
    case Case::InstallFails: {
      ASSERT_TRUE(checked) << handle;
      ASSERT_TRUE(handle.is_object()) << handle;
      EXPECT_EQ(handle["version"], c.pub.version);
      EXPECT_EQ(handle["currentVersion"], "0.1.0");
      EXPECT_EQ(handle["date"], "2026-12-01T10:00:00Z");
      EXPECT_EQ(handle["body"], "Faster transfers.\nFixes.");
      if (c.meanwhile) {
        // Between check and install, so the updater has already seen the program as it was before
        // this change.
        c.meanwhile(exe);
        before_sha = sha256_of_file(exe);
        before_mode = fs::status(exe).permissions();
      }
      json channel = page.new_channel();
      auto [installed, answer] =
          page.call("updater|download_and_install", {{"rid", handle["rid"]}, {"onEvent", channel}});
      EXPECT_EQ(installed, c.outcome == Case::Installed) << answer;
      if (!installed) error = answer.get<std::string>();
      events = page.channel(channel);
      // The handle can still be released after the install, whether that succeeded or failed.
      EXPECT_EQ(page.call("resources|close", {{"rid", handle["rid"]}}).first, true);
      break;
    }
  }
  // The error stays empty when nothing failed, so an expected text also proves that there was a
  // failure.
  if (!c.error.empty()) {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  if (c.outcome == Case::Installed) {
    // Started (with the length when announced), one Progress per chunk, Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    // Among the cases that install, the one with a tamper hook is the one served without a length.
    // A new installing case whose hook keeps the length would need another test here.
    bool announced = !c.tamper;
    EXPECT_EQ(events.front()["data"].contains("contentLength"), announced) << events.front();
    if (announced) {
      EXPECT_EQ(events.front()["data"]["contentLength"], kNew.size());
    }
    // Compares the whole object: Finished carries no data.
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    uint64_t sum = 0;
    // Leaves out Started and Finished. With at least three events there is at least one Progress
    // between them.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    // The chunk lengths add up to the payload, so no chunk went unreported or was counted twice.
    EXPECT_EQ(sum, kNew.size());
    EXPECT_EQ(read_file(exe), kNew);
    // The script exits before its long filler line, so the output is just the version. Running it
    // also shows that the new file is executable.
    EXPECT_EQ(run_program({exe.string()}), "0.2.0\n");
    // 0755 as written above, or 0750 where the case changed it after the check.
    EXPECT_EQ(fs::status(exe).permissions(), before_mode);
  } else {
    // Covers a refused check, no update and a failed install alike.
    EXPECT_EQ(sha256_of_file(exe), before_sha);
  }
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"quorvane"});
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallTest, ::testing::Range<size_t>(0, cases().size()),
                         [](const auto& info) {
                           std::string n = cases()[info.param].name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace qv::testing
