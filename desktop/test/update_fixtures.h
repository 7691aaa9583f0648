/*
 * Generates Ed25519 keys through OpenSSL and writes their minisign public-key and signature texts,
 * so each test signs with a fresh key it controls. HttpServer accepts one request per connection
 * on a background thread, answers it from a route table and records the request. The test thread
 * and the serving thread share routes_ and requests_ under mutex_, so routes can be changed while
 * the server runs. A route must be set before the request that needs it. The destructor shuts the
 * listening socket down, which ends the serving loop before the thread is joined.
 */
#pragma once
// Fixtures of the update tests: minisign keys and signatures made with OpenSSL at test time, and a
// small HTTP/1.1 server on 127.0.0.1 with scripted answers that records the requests it gets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "update/minisign.h"

namespace vesket::desktop::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An Ed25519 signing key with a random key id, producing minisign texts.
class MinisignKey {
 public:
  // The raw public key is read once here because both public_key_file and the signatures need the
  // same key; the 8-byte key id is random, so two MinisignKey objects almost surely differ in id
  // as well as in key.
  MinisignKey() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    std::size_t size = public_.size();
    // size is both the capacity passed in and the length written back; it must start at 32 for
    // Ed25519.
    EVP_PKEY_get_raw_public_key(key_, public_.data(), &size);
    std::random_device random;
    // random() yields an unsigned int, and the cast keeps only its low byte.
    for (auto& b : id_) b = static_cast<std::uint8_t>(random());
  }
  // The destructor frees key_, so the copy operations below are deleted to keep two objects from
  // freeing the same key.
  ~MinisignKey() { EVP_PKEY_free(key_); }
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // The decoded key line is 42 bytes: the two algorithm bytes, the 8-byte id and the 32-byte
  // public key, base64-encoded under an untrusted comment line.
  [[nodiscard]] std::string public_key_file() const {
    Bytes raw{'E', 'd'};
    raw.insert(raw.end(), id_.begin(), id_.end());
    raw.insert(raw.end(), public_.begin(), public_.end());
    return "untrusted comment: minisign public key\n" + update::encode_base64(raw) + "\n";
  }

  // The signature file of `package`; `prehashed` picks "ED" (BLAKE2b-512 digest) or "Ed".
  [[nodiscard]] std::string sign(const Bytes& package, const std::string& trusted_comment, bool prehashed = true) const {
    // With prehashed set, Ed25519 signs the 64-byte BLAKE2b-512 digest in place of the package
    // bytes; with it unset, the package is signed as is.
    Bytes message = package;
    if (prehashed) {
      auto digest = update::blake2b512(package);
      message.assign(digest->begin(), digest->end());
    }
    auto signature = raw_sign(message);
    // The second line decodes to 74 bytes: the algorithm ("ED" or "Ed"), the 8-byte key id and the
    // 64-byte signature.
    Bytes first{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    first.insert(first.end(), id_.begin(), id_.end());
    first.insert(first.end(), signature.begin(), signature.end());
    // The global signature covers the package signature followed by the trusted comment text, so
    // changing the comment line breaks the fourth line's signature.
    Bytes global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    auto global = raw_sign(global_message);
    return "untrusted comment: signature from minisign secret key\n" + update::encode_base64(first) +
           "\ntrusted comment: " + trusted_comment + "\n" + update::encode_base64(global) + "\n";
  }

 private:
  // Ed25519 in OpenSSL signs in one shot, so no digest is given to EVP_DigestSignInit and the
  // message goes whole to EVP_DigestSign.
  [[nodiscard]] std::array<std::uint8_t, 64> raw_sign(const Bytes& message) const {
    std::array<std::uint8_t, 64> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = out.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, out.data(), &size, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    return out;
  }

  EVP_PKEY* key_ = nullptr;
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 8> id_{};
};

// The defaults let a route be written as Reply{204, ""} or Reply{200, body, true}; a status alone
// gives an empty, unchunked body.
struct Reply {
  Reply(int status_in = 200, std::string body_in = {}, bool chunked_in = false)
      : status(status_in), body(std::move(body_in)), chunked(chunked_in) {}
  int status;
  std::string body;
  bool chunked;  // no Content-Length: the body is sent in chunks
};

struct Request {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Answers each path with its reply (404 for unknown paths), one connection per request.
class HttpServer {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free loopback port, which getsockname then
  // reads back into port_.
  HttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The serving thread starts last, after fd_ and port_ are set.
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the blocked accept fail, so serve returns and join can finish.
  ~HttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A later route for the same path replaces the earlier one, and it takes effect for the next
  // request.
  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  // Returns a copy taken under the lock, because the serving thread may append at the same moment.
  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Only the request head is read: the server reads until the blank line that ends the headers,
  // and it ignores any body.
  void serve() {
    for (;;) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      Request request;
      auto line_end = head.find("\r\n");
      auto first = head.substr(0, line_end);
      auto sp1 = first.find(' ');
      // The path lies between the first two spaces, e.g. "GET /package HTTP/1.1" gives "/package".
      request.path = first.substr(sp1 + 1, first.find(' ', sp1 + 1) - sp1 - 1);
      for (auto at = line_end + 2; at < head.size();) {
        auto end = head.find("\r\n", at);
        // An empty line (end == at) marks the end of the headers.
        if (end == std::string::npos || end == at) break;
        auto line = head.substr(at, end - at);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Names are lower-cased and the spaces after the colon are skipped, so "Accept:
        // application/json" is stored as "accept" → "application/json".
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = end + 2;
      }
      Reply reply{404, "not found"};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The request is recorded before the lookup, so unknown paths also appear in requests().
        if (auto it = routes_.find(request.path); it != routes_.end()) reply = it->second;
      }
      // The reason phrase is always "X"; each connection is closed after one answer, so
      // Connection: close is sent.
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
      // A 204 answer carries neither a body nor a length.
      if (reply.status == 204) {
        out += "\r\n";
      } else if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // The body is sent in chunks of 65536 bytes: 300000 bytes give four 0x10000 chunks and one
        // 0x93e0 chunk (37856 bytes).
        for (std::size_t at = 0; at < reply.body.size(); at += 65536) {
          auto piece = reply.body.substr(at, 65536);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          out += size + piece + "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      }
      // send may write only part of out, so it is repeated from the offset reached; MSG_NOSIGNAL
      // keeps a client that closed early from raising SIGPIPE.
      for (std::size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // mutable lets the const requests() take the lock.
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace vesket::desktop::testing
