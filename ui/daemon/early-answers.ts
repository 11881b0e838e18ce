// The entry page sends the start-up's first reads before the page's code has loaded (the inline
// script in index.html), so that their answers are in by the time the first picture is built.

/** Answers waiting for the client, each taken at most once, by the full address it was asked at. */
export class EarlyAnswers {
  constructor(private readonly answers: Map<string, Promise<Response>>) {}

  /** The answer sent for `url`, once; undefined when there is none or it was taken. */
  take(url: string): Promise<Response> | undefined {
    const answer = this.answers.get(url);
    this.answers.delete(url);
    return answer;
  }
}

declare global {
  interface Window {
    isoquadEarlyAnswers?: unknown;
  }
}

/** The entry page's answers, or none when the page was loaded without its entry script. */
export function pageEarlyAnswers(): EarlyAnswers | undefined {
  const answers = globalThis.window?.isoquadEarlyAnswers;
  if (!(answers instanceof Map)) return undefined;
  return new EarlyAnswers(answers as Map<string, Promise<Response>>);
}
