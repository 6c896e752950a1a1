#include "files/journal_news.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "core/paths.h"
#include "files/recovery.h"

namespace tarnfeld {

namespace {

// What the user can do about a failure, by the system's error number in it.
std::string what_to_do(const std::string& why) {
  auto has = [&](const char* code) { return why.find(std::string("(os error ") + code + ")") != std::string::npos; };
  bool held = why.find("锁定") != std::string::npos || why.find("只读") != std::string::npos;
  if (held || has("30") || has("13") || has("1"))
    return "请看看那个文件夹能不能写入（比如存储卡的写保护开关），改好后重新打开岚渡集，或者在文件夹列表里检查一次，就会再试";
  if (has("28")) return "磁盘满了，腾出空间后重新打开岚渡集，或者在文件夹列表里检查一次，就会再试";
  return "重新打开岚渡集，或者在文件夹列表里检查一次，就会再试";
}

std::string quoted_names(const std::vector<std::string>& paths, size_t most) {
  std::string out;
  for (size_t i = 0; i < paths.size() && i < most; ++i) {
    if (i > 0) out += "、";
    out += "\"" + std::string(file_name_of(paths[i])) + "\"";
  }
  if (paths.size() > most) out += " 等 " + std::to_string(paths.size()) + " 个";
  return out;
}

// Counts each photo once: photos that share a path are one.
class PhotoSets {
 public:
  size_t add(const std::vector<std::string>& paths) {
    size_t first = SIZE_MAX;
    for (const std::string& path : paths) {
      auto [it, fresh] = ids_.try_emplace(path, parent_.size());
      if (fresh) parent_.push_back(it->second);
      if (first == SIZE_MAX)
        first = find(it->second);
      else
        parent_[find(it->second)] = first;
    }
    return first;
  }
  size_t find(size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }

 private:
  std::unordered_map<std::string, size_t> ids_;
  std::vector<size_t> parent_;
};

}  // namespace

void JournalNewsWriter::problem(std::string text) {
  if (std::find(news_.problems.begin(), news_.problems.end(), text) != news_.problems.end()) return;
  notes_.push_back({true, text});
  news_.problems.push_back(std::move(text));
}

void JournalNewsWriter::tell(std::string text) {
  if (std::find(news_.told.begin(), news_.told.end(), text) != news_.told.end()) return;
  notes_.push_back({false, text});
  news_.told.push_back(std::move(text));
}

void JournalNewsWriter::not_settled(std::string_view what, const std::string& path, const std::string& why) {
  problem("上次没" + std::string(what) + "完的\"" + path + "\"这次也没能收尾：" + why + "。" + what_to_do(why));
}

void JournalNewsWriter::not_saved(std::string_view what, const std::string& why) {
  problem("上次没做完的" + std::string(what) + "这次收了尾，记录却没能删掉或改好，下次启动再试：" + why);
}

void JournalNewsWriter::unreadable() {
  problem("有一条上次没做完的移动记录读不了，只好放弃；它的照片留在原处，文件夹下次检查时会照实列出");
}

void JournalNewsWriter::apart(const GroupMove& move) {
  problem("上次没移动完的\"" + move.from + "\"：新旧两处都有别的文件占了它的名字，这组文件只好分在\"" +
          std::string(parent_of(move.from)) + "\"和\"" + std::string(parent_of(move.photo.path)) +
          "\"两处，没有放到一起，请看一下");
}

void JournalNewsWriter::others_left(const std::string& photo, const std::vector<std::string>& others) {
  tell("上次没做完的\"" + std::string(file_name_of(photo)) + "\"：它的名字上现在有别的文件 " + quoted_names(others, 5) +
       "，没有动它们，检查文件夹时会照实列出");
}

void JournalNewsWriter::sidecar_kept(const std::string& photo, const KeptSidecar& kept) {
  tell("上次没做完的\"" + std::string(file_name_of(photo)) + "\"已经移到回收站，它的 XMP 附属文件\"" +
       std::string(file_name_of(kept.path)) + "\"没能一起移走，留在原处：" + kept.why);
}

void JournalNewsWriter::batch(const BatchCount& batch) {
  std::vector<std::string> parts;
  auto part = [&](uint64_t n, const char* words) {
    if (n > 0) parts.push_back(std::to_string(n) + " 张" + words);
  };
  part(batch.arrived, batch.trash ? "已经移到回收站" : batch.rename ? "已经改好名字" : "已经移过去");
  part(batch.stayed, batch.trash ? "留在原处" : batch.rename ? "还是原来的名字" : "留在原来的文件夹");
  if (batch.rename && !batch.stayed_photos.empty() && batch.stayed > 0)
    // (Photos of the batch never journaled are counted, not named.)
    parts.back() += "（" + quoted_names(batch.stayed_photos, 10) + (batch.stayed > batch.stayed_photos.size() && batch.stayed_photos.size() <= 10 ? "等" : "") + "）";
  if (!batch.renamed_on.empty())
    parts.push_back(std::to_string(batch.renamed_on.size()) + " 张" + (batch.rename ? "没改成" : "没移过去") +
                    "，按上次没改完的改名改成了新名字（" + quoted_names(batch.renamed_on, 10) + "）");
  // Each still to settle by what it waits for: a folder that is away comes
  // back by being connected; one taken out of the library only by being
  // added again; one that failed waits for nothing but another try, and
  // its own notice says why.
  part(batch.away, "还要等文件夹接上才能收尾");
  part(batch.aside, "要等移出图库的文件夹加回图库才能收尾");
  part(batch.unsettled, "这次没能收尾");
  // (Its photos may all be told by a rename's own line instead.)
  if (parts.empty()) return;
  std::string text = batch.trash    ? std::string("上次把照片移到回收站时中断了：")
                     : batch.rename ? "上次在\"" + batch.folder + "\"里改名时中断了："
                                    : "上次往\"" + batch.folder + "\"移动照片时中断了：";
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "，" : "") + parts[i];
  tell(std::move(text));
}

void JournalNewsWriter::rename_misses(const std::vector<RenameMiss>& misses) {
  if (misses.empty()) return;
  std::string text = "上次没改完名的照片里，有 " + std::to_string(misses.size()) + " 张没能改成新名字：";
  constexpr size_t kNamed = 10;
  for (size_t i = 0; i < misses.size() && i < kNamed; ++i) {
    const RenameMiss& m = misses[i];
    if (i > 0) text += "；";
    text += "\"" + std::string(file_name_of(m.from)) + "\"没改成\"" + std::string(file_name_of(m.to)) + "\"，";
    if (m.now == m.from) text += "还叫原来的名字";
    else text += (m.now == m.via ? "暂时叫\"" : "现在叫\"") + std::string(file_name_of(m.now)) + "\"";
    text += "（" + m.why + "）";
  }
  if (misses.size() > kNamed) text += "；等";
  tell(std::move(text));
}

JournalNews JournalNewsWriter::take(const std::vector<WaitingPhotos>& waits) {
  PhotoSets sets;
  std::vector<std::pair<size_t, std::string>> photos;  // a photo's set, the folder it waits for
  for (const WaitingPhotos& w : waits)
    for (const auto& paths : w.photos) photos.emplace_back(sets.add(paths), w.folder);
  // A photo waits for the first folder it was found waiting for.
  std::map<size_t, std::string> folder_of;
  for (const auto& [set, folder] : photos) folder_of.try_emplace(sets.find(set), folder);
  for (const auto& [set, folder] : photos) {
    (void)set;
    // A structured binding is captured through an init-capture: clang before 16
    // rejects capturing the binding itself, and the fuzz harnesses build with clang.
    if (std::none_of(news_.waits.begin(), news_.waits.end(),
                     [&folder = folder](const JournalWait& j) { return j.folder == folder; }))
      news_.waits.push_back({folder, 0});
  }
  for (const WaitingPhotos& w : waits)
    for (JournalWait& j : news_.waits)
      if (j.folder == w.folder) j.other_volume = j.other_volume || w.other_volume;
  for (const auto& [set, folder] : folder_of) {
    (void)set;
    for (JournalWait& j : news_.waits)
      if (j.folder == folder) ++j.photos;
  }
  std::erase_if(news_.waits, [](const JournalWait& j) { return j.photos == 0; });
  return std::move(news_);
}

std::string journal_wait_text(const JournalWait& wait) {
  if (wait.other_volume)
    return "有 " + std::to_string(wait.photos) + " 张照片上次没移动（或改名、删除）完，在等文件夹\"" + wait.folder +
           "\"：那个位置上现在不是原来的存储卡或硬盘（可能是同一台相机的另一张卡，或者硬盘没接上、只剩空的挂载文件夹），岚渡集没有动它；接上原来那张卡或那块硬盘（换个读卡器也行），"
           "岚渡集检查文件夹时就会接着做完；如果它接到了别的位置，在文件夹列表里点「更改位置」";
  return "有 " + std::to_string(wait.photos) + " 张照片上次没移动（或改名、删除）完，在等文件夹\"" + wait.folder +
         "\"：接上它所在的硬盘，岚渡集检查文件夹时就会接着做完；如果文件夹换了位置，在文件夹列表里点「更改位置」；"
         "不再需要它，就点「移出图库」：照片文件不会动，没做完的要等它加回图库时再接着做完";
}

}  // namespace tarnfeld
