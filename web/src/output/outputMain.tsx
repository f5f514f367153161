import { mountOutputPage } from "./mount";

mountOutputPage(document.getElementById("root")!, window.location.search);
