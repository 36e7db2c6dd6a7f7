// The table of containers every target writes: plain sizes from 0 to 1 MiB + 3
// under four pass phrases, with the SHA-256 of the container the x86-64 build
// writes for each. The command line and the web module are checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace corvexan::test {

// Plain bytes of the table: a fixed linear congruential generator, so that
// every target makes the same file without any library's help.
inline std::string plain_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(n) ^ 0x9E3779B9u;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

struct HashCase {
  std::size_t size;
  std::string phrase;
  std::string digest;  // SHA-256 of the container the x86-64 build writes
};

inline void PrintTo(const HashCase& c, std::ostream* os) {
  *os << c.size << " bytes, " << c.phrase.size() << "-character phrase";
}

inline constexpr std::size_t kMiB = std::size_t{1} << 20;
inline const std::string kPhrase1 = "k";
inline const std::string kPhrase5 = "qu\xE9lt";
inline const std::string kPhrase8 = "\x80\xFFpass\xA0!";
inline const std::string kPhrase9 = "schl\xFCssel";  // one past the eight that count

inline const HashCase kHashCases[] = {
    {0, kPhrase1, "93e01d126e6e6a4011f21a51afea51f153344f4cfd3484b1ff99a43718cc8560"},
    {0, kPhrase5, "bab90176ed85ae13374aa0b1e611a8f3382d20db955cdb63408e6d4cbbb8a8b4"},
    {0, kPhrase8, "bba99c2fb1ea2c745dfb2a2a7eb36597962a0884348d4702a319cd607533d643"},
    {0, kPhrase9, "b749bc586afdaecc6a8f28cdaa48f7ae35bca4a9913d4cca2267fcece49eff1a"},
    {1, kPhrase1, "3b6e26e0c2552891da193d00ea20aaf0e0d2fcdd6aa54bb0f6581b5c66de615c"},
    {1, kPhrase5, "4548e986e2afcf101c80f8eb32a1de5462bd7981847e59fbe220616c5494abc3"},
    {1, kPhrase8, "d8164e1d7bfb9d583f9e2c21414d10246654beee4b2875692a5ae5bd57d66162"},
    {1, kPhrase9, "400e1570d5551ff405fa2c00fb8183b786b9c40e1a36510e0e328e393ab659fa"},
    {7, kPhrase1, "0f00d7b4e9c4ad3dc2ff301b084e388f17e27ccbf5245e2e703444d250d1331e"},
    {7, kPhrase5, "7bf4e8999625635a7b1e1e46fddf36587e357290cc7248ee82fbeef71701e6f5"},
    {7, kPhrase8, "82306d1108d6798c8aeb1b84dd8781ec142556d46e87241b27b825af54c9f523"},
    {7, kPhrase9, "82661451a917a758297d2a04fad5afc2013cdc08a517c125ec2cba39f5cb37f3"},
    {8, kPhrase1, "c2036f533d382a3bce8d14b29321d07e9955824754f38ba60c21bae157584299"},
    {8, kPhrase5, "8b8fcbac1b8a7261fcfcd4aefe6040e23fee6a3bdd7588e953ad917ac78e2a7f"},
    {8, kPhrase8, "1465ddee78cdbee4251639239807a982eb711b539cd29a8afb32cdca47855cfb"},
    {8, kPhrase9, "37abbf0eff17f357dde42f9e37d8423c2cdd624e1270497c4bae7f0daddd9c91"},
    {9, kPhrase1, "a632d13d346a92b0bdae1b019cf17570e1fff55f11d7f6b83551e5a3327ac1fb"},
    {9, kPhrase5, "1d9f0f2e88832dfd3d2fa1aba98ff9fd7267424214b7e03edafdb6833bc592b4"},
    {9, kPhrase8, "4f3cea8e80d3aa14ec630e6ea8ce515da652298cf246dd3e8126e705a3500fcf"},
    {9, kPhrase9, "9a4d8b67042af71d5a983cb74fbfeefefbf1040a9f2299e53706f449b4afb4c0"},
    {511, kPhrase1, "8c6864ae2b28fbaee867fb74d8369d99d66d472bdab3cc6fa8e592ba43a1075c"},
    {511, kPhrase5, "b3207e55fff49ea0cae6f619b45509cf271de5a90f42821a5d50539a2869e534"},
    {511, kPhrase8, "6b0cc2a5f2c27d49c9371d8068ae7f791fd8e49f7ef7c419188ad68e07fe2a27"},
    {511, kPhrase9, "9ab625965f448a9545a14c2a6156bdeaf300ecf96454aca80f8f30f54b0e5a9c"},
    {4096, kPhrase1, "817b55c61e7131ca793815cf0d9deddaab87c56540da349c4cc52049fa93727b"},
    {4096, kPhrase5, "7a504f72135deb6b81368ec2684e5cf3ee74a237e6af79dad396c5c6af83a316"},
    {4096, kPhrase8, "6f52348881543dca0c36fb23f8736cac488f528640f5df7b20765fda587e987e"},
    {4096, kPhrase9, "c56340c25e488032c873b9232fbd97682e3b4267bfb8f47c5ac71155da67914e"},
    {kMiB + 3, kPhrase1, "268a379dd61d210530885dd1485dd6ac882f8ab34aa97cab95c2682b11b5b848"},
    {kMiB + 3, kPhrase5, "76f78f4a634192e7f75ac58d52ac372da3d97c15d285bc8e254461bcb05abf30"},
    {kMiB + 3, kPhrase8, "a9520748dae844c08b2c65309d2752a62939e019bfc42645e9dd819402e59a5a"},
    {kMiB + 3, kPhrase9, "4fcb0c44a01837bde978d5cd11190ab708f2e3513c80ff37cb863f9e7f4c6068"},
};

}  // namespace corvexan::test
