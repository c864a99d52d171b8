#pragma once
// Records that cross the platform contract, the platform type names with their console
// labels, and the shared login errors.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sErr/SErr.h"

namespace vorelink::media_release_comm {

inline constexpr std::string_view MediaTypeDouYin = "DouYin";
inline constexpr std::string_view MediaTypeKuaiShou = "KuaiShou";
inline constexpr std::string_view MediaTypeKuaiShouOpenAPI = "KuaiShou_OpenAPI";
inline constexpr std::string_view MediaTypeXiaoHongShu = "XiaoHongShu";
inline constexpr std::string_view MediaTypeXiaoHongShuShangjia = "XiaoHongShu_Shangjia";
inline constexpr std::string_view MediaTypeShiPin = "ShiPin";
inline constexpr std::string_view MediaTypeBliBli = "BLIBLI";
inline constexpr std::string_view MediaTypeXiGua = "XiGua";
inline constexpr std::string_view MediaTypeJinRiTouTiao = "JinRiTouTiao";
inline constexpr std::string_view MediaTypeBaiJiaHao = "BaiJiaHao";
inline constexpr std::string_view MediaTypeZhiHu = "ZhiHu";
inline constexpr std::string_view MediaTypeAcFun = "AcFun";

// Types a new login may choose, with the console's label, in the console's order: the
// platform table's rows that have a label and a built adapter. "KuaiShou_OpenAPI" has no
// label: its login runs through the open platform.
const std::vector<std::pair<std::string_view, std::string_view>>& MediaReleaseTypeMap();
// The label of any type of the platform table (built or not); nullopt for a type without
// one and for any other text (case matters).
std::optional<std::string_view> MediaReleaseTypeLabel(std::string_view type);

extern const sErr::SErr ErrAlreadyLogged;       // already logged.
extern const sErr::SErr ErrLoginInvalid;        // 登录已失效.
extern const sErr::SErr ErrLoginNotFound;       // 登录信息丢失，请重试.
extern const sErr::SErr ErrLoginTimeout;        // login timeout.
extern const sErr::SErr ErrLoginWait;           // login wait.
extern const sErr::SErr ErrAccessTokenExpired;  // access token expired.
// What every adapter answers for an operation its platform lacks.
extern const sErr::SErr ErrNotSupported;        // 暂不支持

// The logged-in platform user as the platform's own user-info response describes it.
struct UserFields {
  std::string NickName;
  std::string Avatar;
  std::string UniqueID;  // empty: not known yet
  std::int64_t FansCount = 0;
};

// What a login attempt hands to the console.
struct Qrcode {
  std::string ID;    // registry key, a random UUID (36 characters)
  std::string Img;   // data URL, image URL or login address, as Type says
  std::string Type;  // "base64", "url" or "website"

  // Gives the code a fresh random id unless it has one.
  void CreateID();
};

inline constexpr std::string_view QrcodeTypeBase64 = "base64";
inline constexpr std::string_view QrcodeTypeUrl = "url";
inline constexpr std::string_view QrcodeTypeWebsite = "website";

// A random version-4 UUID in its 36-character text form.
std::string NewUUID();

// One item to publish; the adapter writes Err, TagsTopicsReal and PublishID back.
struct ReleaseFile {
  std::string Title;
  std::string Cover;  // empty: the platform's default cover
  std::string Desc;
  std::string Path;  // video file, or the folder of an image post
  std::vector<std::string> Tags;
  std::vector<std::string> Category;
  std::vector<std::string> Images;  // image post: full paths in name order
  std::string Goods;                // entries separated by ","
  std::uint8_t Type = 0;            // 0 video, 1 image post
  unsigned TagsTopicsMin = 0;
  unsigned TagsTopicsMax = 0;
  unsigned TagsTopicsReal = 0;
  bool IsTransport = false;
  std::optional<sErr::SErr> Err;
  std::string BgMusic;
  std::int64_t CrontabAt = 0;  // Unix seconds; 0 publishes at once
  std::string PublishID;
  std::string Addr;
  std::string MiniProgram;
  std::string Game;
  std::optional<nlohmann::json> ExtData;

  bool IsTypeVideo() const { return Type == 0; }
  bool IsTypeImage() const { return Type == 1; }
  // How many tags to link as topics: 0 when TagsTopicsMax is 0, else a uniform draw
  // from the (ordered) range with a minimum of at least 1.
  unsigned GetTagsTopics() const;
  // Goods split at ","; an empty Goods gives one empty entry.
  std::vector<std::string> Goods2Array() const;
  // Pads Category with `filler` up to n entries; false (and unchanged) when it has n already.
  bool FullCategory(std::size_t n, const std::string& filler);
  // CrontabAt in local time; nullopt stands for the zero time (CrontabAt 0).
  std::optional<std::tm> CrontabAt2Time() const;
  void SetExtData(const std::string& key, nlohmann::json value);
  // The extra data as JSON text; nullopt when none was ever set.
  std::optional<std::string> ExtDataToJson() const;
};

}  // namespace vorelink::media_release_comm
