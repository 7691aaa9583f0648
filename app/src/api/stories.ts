import type { Caller, FileInput, FormFields, Loose } from "./client";
import { path } from "./paths";

export function storiesApi(c: Caller) {
  return {
    stories: () => c.call<Loose>("GET", "/stories"),
    postTextStory: (text: string, background: string) => c.call<Loose>("POST", "/stories", { text, background }),
    postMediaStory: (file: FileInput, kind: string, extra?: FormFields) =>
      c.postFile<Loose>("/stories/media", file, kind, extra),
    deleteStory: (id: string) => c.call<Loose>("DELETE", path`/stories/${id}`),
    viewStory: (id: string) => c.call<Loose>("POST", path`/stories/${id}/view`),
    storyViewers: (id: string) => c.call<Loose>("GET", path`/stories/${id}/viewers`),
    storyPrivacy: () => c.call<Loose>("GET", "/me/stories/privacy"),
    setStoryPrivacy: (body: Record<string, unknown>) => c.call<Loose>("PUT", "/me/stories/privacy", body),
    storyMutes: () => c.call<Loose>("GET", "/me/stories/mutes"),
    muteStories: (userId: string) => c.call<Loose>("PUT", path`/me/stories/mutes/${userId}`),
    unmuteStories: (userId: string) => c.call<Loose>("DELETE", path`/me/stories/mutes/${userId}`),
  };
}
export type StoriesApi = ReturnType<typeof storiesApi>;
