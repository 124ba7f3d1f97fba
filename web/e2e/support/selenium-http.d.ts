// The package's HTTP executor is imported by its file name (ES modules do not resolve folders);
// its types are the ones published for 'selenium-webdriver/http'.
declare module 'selenium-webdriver/http/index.js' {
  export * from 'selenium-webdriver/http';
}
