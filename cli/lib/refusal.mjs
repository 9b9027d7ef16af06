// What the console will not do, and why: a snake_case code and a sentence the page may show. The
// domain throws it and knows nothing of how it is answered; the routes give it its HTTP status.
export class Refusal extends Error {
    constructor(code, detail) {
        super(`${code}: ${detail}`);
        this.code = code;
        this.detail = detail;
    }
}
