// A stylesheet imported with "?inline" is its text, for a module that puts it in the page itself.
declare module "*.css?inline" {
  const text: string;
  export default text;
}
