#include "text/styled_text.h"

#include <typeinfo>

namespace kf {

std::unique_ptr<TSrtTagFactory> GSrtTagFactory;

// ---------------------------------------------------------------- block list

TSrtBloc* TStrBlocList::Add(std::unique_ptr<TSrtBloc> bloc)
{
    m_items.push_back(std::move(bloc));
    return m_items.back().get();
}

std::unique_ptr<TSrtBloc> TStrBlocList::Extract(int i)
{
    auto it = m_items.begin() + i;
    std::unique_ptr<TSrtBloc> bloc = std::move(*it);
    m_items.erase(it);
    return bloc;
}

// ---------------------------------------------------------------- tags

std::unique_ptr<TSrtTag> TSrtTag::NewInstance() const
{
    return std::make_unique<TSrtTag>();
}

bool TSrtTag::MatchName(const QString&, int, int)
{
    return false;
}

std::unique_ptr<TSrtTag> TSrtTag::MatchAt(const QString& text, int position, int length) const
{
    if (position < 0 || position >= length || text.at(position) != Opener())
        return nullptr;
    auto tag = NewInstance();
    tag->Closing = position + 1 < length && text.at(position + 1) == u'/';
    if (!tag->MatchName(text, position + (tag->Closing ? 2 : 1), length))
        return nullptr;
    return tag;
}

void TSrtTagFactory::RegisterTag(std::unique_ptr<TSrtTag> prototype)
{
    if (prototype)
        m_prototypes.push_back(std::move(prototype));
}

std::unique_ptr<TSrtTag> TSrtTagFactory::FindTagAt(const QString& text, int position,
                                                   int length) const
{
    for (const auto& prototype : m_prototypes) {
        if (auto tag = prototype->MatchAt(text, position, length))
            return tag;
    }
    return nullptr;
}

// ---------------------------------------------------------------- parsing

std::unique_ptr<TSrtTag> TSrtBloc::FindTagStart(int& position, const QString& text) const
{
    position = -1;
    const int length = int(text.size());
    if (length < 2 || !GSrtTagFactory)
        return nullptr;
    // The last character never starts a tag.
    for (int i = 0; i < length - 1; ++i) {
        const QChar c = text.at(i);
        if (c != u'<' && c != u'{')
            continue;
        if (auto tag = GSrtTagFactory->FindTagAt(text, i, length)) {
            position = i;
            return tag;
        }
    }
    return nullptr;
}

void TSrtBloc::Parse(QString& rest)
{
    ParseAt(rest, 0);
}

void TSrtBloc::ParseAt(QString& rest, int depth)
{
    QString s = Text;
    rest.clear();
    Children.Clear();
    bool done = s.isEmpty();
    while (!done) {
        int p = -1;
        std::unique_ptr<TSrtTag> match = FindTagStart(p, s);
        if (!match) {
            // A block that has been split keeps its text in children only.
            if (Text.isEmpty())
                Children.Add(std::make_unique<TSrtBloc>(s));
            break;
        }
        if (p > 0) {
            Children.Add(std::make_unique<TSrtBloc>(s.left(p)));
            Text.clear();
        }
        const int tagLength = match->TagLength();
        QString after = s.mid(p + tagLength);
        if (match->IsLineBreak()) {
            Children.Add(match->NewInstance());
            Text.clear();
            s = std::move(after);
        } else if (match->Closing && typeid(*match) == typeid(*this)) {
            // A tag closed right after it opened holds no text of its own.
            Text.clear();
            rest = std::move(after);
            break;
        } else if (depth + 1 >= kMaxTagDepth) {
            // Too deep: the tag's characters stay as they stand.
            Children.Add(std::make_unique<TSrtBloc>(s.mid(p, tagLength)));
            Text.clear();
            s = std::move(after);
        } else {
            std::unique_ptr<TSrtTag> child = match->NewInstance();
            child->Text = std::move(after);
            Text.clear();
            TSrtTag* added = static_cast<TSrtTag*>(Children.Add(std::move(child)));
            added->ParseAt(s, depth + 1);
        }
        done = s.isEmpty();
    }
}

// ---------------------------------------------------------------- counting

int TSrtBloc::CountLineBreaks() const
{
    int n = 0;
    for (int i = 0; i < Children.Count(); ++i)
        n += Children[i]->CountLineBreaks();
    return n;
}

int CountTextLines(const TSrtBloc* root)
{
    return root ? root->CountLineBreaks() + 1 : 1;
}

bool TSrtBloc::HasText() const
{
    if (!Text.isEmpty())
        return true;
    for (int i = 0; i < Children.Count(); ++i) {
        if (Children[i]->HasText())
            return true;
    }
    return false;
}

int TSrtBloc::AllocateColors(TTypeSettingEntry& style, int& counter)
{
    int n = 0;
    if (!Text.isEmpty() && counter == 0) {
        counter = 1;
        n = 1;
    }
    for (int i = 0; i < Children.Count(); ++i)
        n += Children[i]->AllocateColors(style, counter);
    return n;
}

// ---------------------------------------------------------------- tree walks

namespace {

// Pre-order search for bloc below parent; fills the neighbours it passes.
// prev tracks the last block visited before the current one.
bool WalkTo(TSrtBloc* node, const TSrtBloc* bloc, TSrtBloc*& prev, bool& found, TSrtBloc*& next)
{
    if (found) {
        next = node;
        return true;
    }
    if (node == bloc)
        found = true;
    else
        prev = node;
    for (int i = 0; i < node->Children.Count(); ++i) {
        if (WalkTo(node->Children[i], bloc, prev, found, next))
            return true;
    }
    return false;
}

TSrtBloc* LastDescendant(TSrtBloc* bloc)
{
    while (bloc->Children.Count() > 0)
        bloc = bloc->Children[bloc->Children.Count() - 1];
    return bloc;
}

}  // namespace

TSrtBloc* FindPrecedingBlock(TSrtBloc* root, const TSrtBloc* bloc)
{
    if (!root || !bloc || root == bloc)
        return nullptr;
    TSrtBloc* prev = nullptr;
    TSrtBloc* next = nullptr;
    bool found = false;
    WalkTo(root, bloc, prev, found, next);
    return found ? prev : nullptr;
}

TSrtBloc* FindFollowingBlock(TSrtBloc* root, const TSrtBloc* bloc)
{
    if (!root || !bloc)
        return nullptr;
    TSrtBloc* prev = nullptr;
    TSrtBloc* next = nullptr;
    bool found = false;
    WalkTo(root, bloc, prev, found, next);
    return next;
}

// ---------------------------------------------------------------- trimming

bool TrimTrailingSpaces(TSrtBloc* bloc)
{
    qsizetype n = bloc->Text.size();
    while (n > 0 && bloc->Text.at(n - 1) == u' ')
        --n;
    bloc->Text.truncate(n);
    return n > 0;
}

bool TrimLeadingSpaces(TSrtBloc* bloc)
{
    qsizetype i = 0;
    while (i < bloc->Text.size() && bloc->Text.at(i) == u' ')
        ++i;
    bloc->Text.remove(0, i);
    return !bloc->Text.isEmpty();
}

void TSrtBloc::TrimAtBreaks(TSrtBloc* root)
{
    for (int i = 0; i < Children.Count(); ++i)
        Children[i]->TrimAtBreaks(root);
}

void TrimTextAtBreaks(TSrtBloc* root)
{
    if (!root)
        return;
    TrimTrailingSpaces(LastDescendant(root));
    for (int i = 0; i < root->Children.Count(); ++i)
        root->Children[i]->TrimAtBreaks(root);
}

}  // namespace kf
