/*
 * Holds the built-in jokes and the one joke the process currently shows. A request for the current
 * joke returns the stored text or makes a pick, and a pick draws an index, avoids the previous one
 * and stores the result. Text from elsewhere can replace the stored joke without touching the
 * memory of the last pick. All of this goes through one function-local state object, which tests
 * can reset or feed with scripted numbers.
 */
#include "core/content/nelvo_joke_catalog.h"

#include <random>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// lastIndex is -1 until the first pick, a value no draw can equal, so the first draw is always
// accepted. It refers to the built-in list only; current may hold a text that is not in that list.
struct CatalogState {
  std::optional<std::mt19937_64> rng;
  std::function<std::size_t(std::size_t)> testRandom;
  int lastIndex = -1;
  std::optional<std::string> current;
};

// Built on first use, so the catalogue does not depend on the order in which static objects are
// set up. The state has no lock, so calls must not overlap between threads.
CatalogState& catalogState() {
  static CatalogState s;
  return s;
}

// Returns an index in [0, bound); bound must be above zero, because both the remainder and bound -
// 1 rely on it.
std::size_t drawIndex(std::size_t bound) {
  auto& s = catalogState();
  // The remainder keeps a scripted number inside the list whatever the test returns: 85 with a
  // bound of 80 becomes 5.
  if (s.testRandom) return s.testRandom(bound) % bound;
  // Seeded once, at the first draw without a test source, and then kept so that later draws
  // continue the same sequence.
  if (!s.rng) s.rng.emplace(std::random_device{}());
  // The distribution includes both ends, hence bound - 1: for 80 jokes it yields 0 to 79.
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(*s.rng);
}

}  // namespace

// The array size is fixed by kCount. A surplus string does not compile, but a missing one leaves a
// null pointer at the end, which pickNew would turn into a std::string. Change the list and kCount
// together.
const std::array<const char*, NelvoJokeCatalog::kCount>& NelvoJokeCatalog::jokes() {
  static const std::array<const char*, kCount> list = {
      "I’m afraid for the calendar. Its days are numbered.",
      "Why do bees have sticky hair? Because they use honeycombs.",
      "I used to be a banker, but I lost interest.",
      "What do you call a fake noodle? An impasta.",
      "I only know 25 letters of the alphabet. I don’t know y.",
      "Why can’t you hear a pterodactyl go to the bathroom? Because the p is silent.",
      "What do you call cheese that isn’t yours? Nacho cheese.",
      "I told my wife she was drawing her eyebrows too high. She looked surprised.",
      "Why did the scarecrow win an award? He was outstanding in his field.",
      "I’m on a seafood diet. I see food and I eat it.",
      "What did the ocean say to the beach? Nothing, it just waved.",
      "Why don’t eggs tell jokes? They’d crack each other up.",
      "I don’t trust stairs. They’re always up to something.",
      "How does a penguin build its house? Igloos it together.",
      "Why did the math book look sad? It had too many problems.",
      "What’s brown and sticky? A stick.",
      "I used to play piano by ear, but now I use my hands.",
      "Why can’t your nose be 12 inches long? Because then it would be a foot.",
      "What do you call a bear with no teeth? A gummy bear.",
      "I named my dog Five Miles so I can say I walk Five Miles every day.",
      "Why did the coffee file a police report? It got mugged.",
      "How do you organize a space party? You planet.",
      "What do you call a sleeping bull? A bulldozer.",
      "Why did the bicycle fall over? It was two tired.",
      "I would tell you a construction joke, but I’m still working on it.",
      "What do you call an alligator in a vest? An investigator.",
      "Why don’t skeletons fight each other? They don’t have the guts.",
      "I only know how to make punch… my kitchen skills are a knockout.",
      "What do you call a factory that sells passable products? A satisfactory.",
      "Why did the tomato turn red? It saw the salad dressing.",
      "I told a joke about a roof… it went over everyone’s head.",
      "What’s a skeleton’s least favorite room? The living room.",
      "Why can’t a leopard hide? Because it’s always spotted.",
      "I used to hate facial hair… but then it grew on me.",
      "Why did the cookie go to the doctor? It was feeling crummy.",
      "I don’t rise and shine. I caffeinate and hope.",
      "What do you get when you cross a snowman and a vampire? Frostbite.",
      "I told my suitcases there will be no vacation this year. Now I’m dealing with emotional baggage.",
      "I asked my dog what’s two minus two. He said nothing.",
      "If I won the lottery, I’d still keep my VPN on. Rich people need privacy too.",
      "My favorite childhood memory is not paying bills.",
      "I don’t have a bucket list, but my fridge has a leftovers list.",
      "Why did the golfer bring two pairs of pants? In case he got a hole in one.",
      "My wallet is like an onion. Opening it makes me cry.",
      "I don’t need anger management. I need people to stop making me angry.",
      "I have a joke about butter, but I shouldn’t spread it.",
      "Yo mama’s Wi‑Fi is so strong the neighbours’ routers ask her for advice.",
      "If you think nobody cares if you’re alive, try missing a couple of payments.",
      "My bed and I are perfect for each other. My alarm clock keeps trying to split us up.",
      "I ordered a chicken and an egg online. I’ll let you know which comes first.",
      "Yo mama’s so cool the fridge asks her to stand next to it.",
      "The worst time to have a heart attack is during a game of charades.",
      "What did one wall say to the other? I’ll meet you at the corner.",
      "Yo mama’s playlist is so fire the smoke alarm sings along.",
      "I’m reading a book about anti-gravity. It’s impossible to put down.",
      "I’m great at multitasking. I can waste time, be unproductive and procrastinate all at once.",
      "Why did the man run around his bed? He was trying to catch up on his sleep.",
      "I’m not short. I’m concentrated awesome.",
      "Yo mama’s so bright the sun wears sunglasses around her.",
      "Yo mama’s jokes are so dad-tier your dad wants royalties.",
      "I used to think I was indecisive. Now I’m not so sure.",
      "Yo mama’s so funny even her autocorrect laughs.",
      "I put my phone on airplane mode… but it still didn’t fly.",
      "I have a lot of growing up to do. I realised that the other day inside my fort.",
      "What do you call a boomerang that won’t come back? A stick.",
      "Yo mama’s so chill penguins visit her for the weekend.",
      "I used to work in a shoe recycling shop. It was sole destroying.",
      "Why don’t oysters donate to charity? Because they’re shellfish.",
      "Yo mama’s so tall she can see next week’s weather.",
      "Yo mama’s cooking is so good the smoke detector cheers her on.",
      "I’m not lazy. I’m in energy-saving mode.",
      "I have trust issues… ever since the stairs let me down.",
      "Why are elevator jokes so good? They work on so many levels.",
      "I’m not arguing. I’m just explaining why I’m right.",
      "I didn’t fall. I attacked the floor.",
      "What do you call a fish wearing a bowtie? Sofishticated.",
      "Yo mama’s so fast she finishes the download before the progress bar appears.",
      "Common sense is like deodorant. The people who need it most never use it.",
      "What do you call a dog magician? A labracadabrador.",
      "What do you call a can opener that doesn’t work? A can’t opener.",
  };
  return list;
}

// The first call on an empty state has a side effect: it picks and stores a joke, so that repeated
// calls return the same text until pickNew or remember replaces it.
std::string NelvoJokeCatalog::current() {
  auto& s = catalogState();
  if (s.current) return *s.current;
  return pickNew();
}

std::string NelvoJokeCatalog::pickNew() {
  auto& s = catalogState();
  int index = static_cast<int>(drawIndex(kCount));
  // Never the same joke twice in a row; a scripted source that keeps
  // repeating itself gets the next joke instead of a hang.
  for (int guard = 0; index == s.lastIndex && guard < 1000; ++guard) index = static_cast<int>(drawIndex(kCount));
  // Reached with an equal index only after 1000 redraws. With a source that returns 5 each time,
  // the first pick is 5, the second ends here and takes 6, and the third accepts 5 again. The
  // remainder wraps the last joke, 79, to 0.
  if (index == s.lastIndex) index = (index + 1) % static_cast<int>(kCount);
  s.lastIndex = index;
  s.current = jokes()[static_cast<std::size_t>(index)];
  return *s.current;
}

// lastIndex stays as it was, so the next pickNew still avoids the built-in joke picked before this
// text. Blank text leaves the current joke in place.
void NelvoJokeCatalog::remember(const std::string& text) {
  std::string trimmed = text::trim(text);
  if (!trimmed.empty()) catalogState().current = std::move(trimmed);
}

// With an empty function, drawIndex goes back to the generator, which resumes its sequence if it
// was already seeded.
void NelvoJokeCatalog::setRandomForTesting(std::function<std::size_t(std::size_t)> random) {
  catalogState().testRandom = std::move(random);
}

// A scripted source set earlier stays installed, as does the seeded generator; only the pick
// history and the current joke are cleared.
void NelvoJokeCatalog::resetForTesting() {
  catalogState().lastIndex = -1;
  catalogState().current.reset();
}

int NelvoJokeCatalog::lastIndex() { return catalogState().lastIndex; }

}  // namespace nelvo
